// Helpers of the window tests: waiting on the event loop, and the light that
// a band of a screenshot holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

namespace sorvanel_fire::testing {

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
template <typename Done>
bool wait_until(Done done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

// The light in the rows [from_row, to_row) between the columns [from_x, to_x),
// premultiplied, as it adds up on the screen.
inline long light(const QImage& image, int from_row, int to_row, int from_x, int to_x) {
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  long sum = 0;
  for (int y = from_row; y < to_row; ++y) {
    for (int x = from_x; x < to_x; ++x) {
      const QRgb c = premultiplied.pixel(x, y);
      sum += qRed(c) + qGreen(c) + qBlue(c) + qAlpha(c);
    }
  }
  return sum;
}

}  // namespace sorvanel_fire::testing
