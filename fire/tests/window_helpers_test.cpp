// The window helpers on real windows of a private X server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QTest>

#include "fire/front.h"
#include "fire/tests/gui_wait.h"
#include "fire/tests/xvfb.h"
#include "fire/passthrough.h"
#include "fire/transition.h"
#include "fire/x11.h"

namespace sorvanel_fire {
namespace {

using testing::wait_until;

TEST(WindowHelpers, TheInputRegionIsTheCardWithItsMargin) {
  QQuickWindow window;
  window.resize(600, 564);
  front::keep(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  EXPECT_TRUE(passthrough::follow_pointer(&window, 300, 170, 244));
  const auto region = x11::input_region(&window);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_EQ(region[0], QRect(144, 164, 313, 257));
  // A taller card widens the region; the same card again leaves it alone.
  EXPECT_TRUE(passthrough::follow_pointer(&window, 300, 170, 286));
  EXPECT_EQ(x11::input_region(&window)[0], QRect(144, 164, 313, 299));
  EXPECT_FALSE(passthrough::follow_pointer(&window, 300, 170, 286));
  // An extra area, a menu reaching past the card, takes clicks too.
  const passthrough::Area menu{400, 300, 548, 382};
  EXPECT_TRUE(passthrough::follow_pointer(&window, 300, 170, 244, std::span(&menu, 1)));
  // The server holds the union in bands of its own.
  QRegion region_held;
  for (const QRect& rect : x11::input_region(&window)) region_held += rect;
  EXPECT_EQ(region_held, QRegion(QRect(144, 164, 313, 257)) + QRegion(QRect(400, 300, 149, 83)));
}

TEST(WindowHelpers, TheRegionWaitsWhileTheServerHasAButtonHeld) {
  // The button is held over the root window, outside the application: only
  // the X server knows of it.
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  QQuickWindow window;
  window.setPosition(0, 0);
  window.resize(600, 564);
  front::keep(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  ASSERT_TRUE(passthrough::follow_pointer(&window, 300, 170, 244));
  testing::move_pointer(display, 1000, 900);
  testing::press_button(display);
  EXPECT_FALSE(passthrough::follow_pointer(&window, 300, 170, 286));
  EXPECT_EQ(x11::input_region(&window)[0].height(), 257);
  testing::release_button(display);
  EXPECT_TRUE(passthrough::follow_pointer(&window, 300, 170, 286));
  EXPECT_EQ(x11::input_region(&window)[0].height(), 299);
}

TEST(WindowHelpers, KeepAsksAgainForTheAboveStateWhenItIsLost) {
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  testing::StateRequests manager(display);
  QQuickWindow window;
  window.resize(200, 100);
  front::keep(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  EXPECT_TRUE(window.isVisible());
  const auto id = static_cast<unsigned>(window.winId());
  std::string asked;
  ASSERT_TRUE(wait_until([&] { return !(asked = manager.poll_added(id)).empty(); }));
  EXPECT_EQ(asked, "_NET_WM_STATE_ABOVE");
  manager.set_states(id, {"_NET_WM_STATE_ABOVE"});
  // Another state change that keeps it above asks for nothing.
  manager.set_states(id, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"});
  QTest::qWait(100);
  EXPECT_EQ(manager.poll_added(id), "");
  // The window manager takes the state away: the window asks for it again.
  manager.set_states(id, {"_NET_WM_STATE_SKIP_TASKBAR"});
  ASSERT_TRUE(wait_until([&] { return !(asked = manager.poll_added(id)).empty(); }));
  EXPECT_EQ(asked, "_NET_WM_STATE_ABOVE");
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
  // A window that has no native window yet is not given one.
  QWindow unmade;
  EXPECT_FALSE(passthrough::follow_pointer(&unmade, 300, 170, 244));
  EXPECT_EQ(unmade.handle(), nullptr);
}

}  // namespace
}  // namespace sorvanel_fire
