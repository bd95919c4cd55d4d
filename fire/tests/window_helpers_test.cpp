// The window helpers on real windows of a private X server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "fire/front.h"
#include "fire/passthrough.h"
#include "fire/transition.h"
#include "fire/x11.h"

namespace sorvanel_fire {
namespace {

// Runs the event loop until `done` holds or twenty seconds have passed.
template <typename Done>
bool wait_until(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

TEST(WindowHelpers, TheInputRegionIsTheCardWithItsMargin) {
  QQuickWindow window;
  window.resize(600, 564);
  front::keep(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  passthrough::follow_pointer(&window, 300, 170, 244);
  const auto region = x11::input_region(&window);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_EQ(region[0], QRect(144, 164, 313, 257));
  // A taller card widens the region; the same card again leaves it alone.
  passthrough::follow_pointer(&window, 300, 170, 286);
  EXPECT_EQ(x11::input_region(&window)[0], QRect(144, 164, 313, 299));
}

TEST(WindowHelpers, LeaveHoldsTheContentSmallUntilReset) {
  QQuickWindow window;
  window.resize(600, 564);
  front::keep(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  QQuickItem* content = window.contentItem();

  transition::leave(&window, 292);
  ASSERT_TRUE(wait_until([&] { return window.opacity() == 0.0; }));
  EXPECT_NEAR(content->scale(), 0.94, 1e-9);
  // The point at the pivot stays where it was.
  EXPECT_NEAR(content->mapToScene(QPointF(300, 292)).y(), 292, 1e-6);

  transition::reset(&window);
  EXPECT_EQ(window.opacity(), 1.0);
  EXPECT_EQ(content->scale(), 1.0);

  transition::arrive(&window, 292);
  EXPECT_LT(window.opacity(), 0.5);
  ASSERT_TRUE(wait_until([&] { return window.opacity() == 1.0; }));
  EXPECT_EQ(content->scale(), 1.0);
  EXPECT_EQ(content->position(), QPointF(0, 0));
}

TEST(WindowHelpers, AWindowWithoutContentItemOnlyFades) {
  QWindow window;
  transition::arrive(&window, 100);
  EXPECT_LT(window.opacity(), 0.5);
  ASSERT_NE(transition::animations_of(&window), nullptr);
  EXPECT_TRUE(transition::animations_of(&window)->empty());
  ASSERT_TRUE(wait_until([&] { return window.opacity() == 1.0; }));
}

TEST(WindowHelpers, WithoutAWindowNothingHappens) {
  transition::arrive(nullptr, 10);
  transition::leave(nullptr, 10);
  transition::reset(nullptr);
  front::keep(nullptr);
  EXPECT_EQ(transition::animations_of(nullptr), nullptr);
}

}  // namespace
}  // namespace sorvanel_fire
