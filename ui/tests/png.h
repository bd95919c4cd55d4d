// Pictures for tests, as the bytes of a PNG file.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace Sorvanel::testing {

// A `size` x `size` PNG of one colour.
inline QByteArray png(QColor colour, int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace Sorvanel::testing
