/*
 * Checks the map's camera, from the projection of degrees to world units up to drags, wheel,
 * pinches and flights. MapInput turns window events into changes of its Viewport, and kinetic_step
 * then carries on whatever motion is left, one frame at a time, returning whether it needs
 * another. Tests must lay out the view before sending events, since the zoom limits and the
 * vertical range depend on its size, and must keep event and frame times on one rising clock, from
 * which speeds are measured. Several checks compare floats exactly, because the camera has to come
 * to rest on its limit, not near it.
 */
#include "ui/map/viewport.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/map/map_input.h"
#include "ui/map/projection.h"

namespace Sorvanel::map {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// Runs animation frames from `now` until the camera rests (at most 20 s);
// returns the time it came to rest.
double settle(Viewport& v, double now) {
  // ADD_FAILURE records the failure but does not stop the test, so the caller goes on with the
  // last time.
  for (int i = 0; i < 1200; ++i) {
    now += kFrame;
    if (!v.kinetic_step(now)) return now;
  }
  ADD_FAILURE() << "the camera never came to rest";
  return now;
}

TEST(Projection, EdgesAndCentre) {
  EXPECT_EQ(WORLD_HEIGHT, 1017.5958251953125f);
  struct Case {
    float longitude, latitude, x, y;
  };
  // x is linear in longitude: (10 + 180) / 360 * 2048 = 1080.89. y grows southwards, from 0 at 84
  // degrees north to WORLD_HEIGHT at 57 degrees south.
  for (const Case& c : {Case{-180, 0, 0, 652.43f}, {180, 0, WORLD_WIDTH, 652.43f}, {0, 0, 1024, 652.43f},
                        {0, 84, 1024, 0}, {0, -57, 1024, WORLD_HEIGHT}, {10, 50, 1080.89f, 341.59f}}) {
    const WorldPoint p = project(c.longitude, c.latitude);
    EXPECT_NEAR(p.x, c.x, 0.01) << c.longitude << "," << c.latitude;
    EXPECT_NEAR(p.y, c.y, 0.5) << c.longitude << "," << c.latitude;
  }
  // North of the top edge: above the world, not clamped.
  EXPECT_LT(project(0, 85).y, 0);
}

TEST(Viewport, LimitsFollowTheViewHeight) {
  struct Case {
    float height, zoom_min, zoom_max, zoom_after_resize;
  };
  const float h = WORLD_HEIGHT;
  // The smallest zoom makes the world fill the view's height, but is at least 0.1: 50 / 1017.6 =
  // 0.049 is raised to it. The largest is 2.5 unless the smallest is above that, as with 3000 /
  // 1017.6 = 2.95, where both are the same.
  for (const Case& c : {Case{700, 700 / h, 2.5f, 2.5f}, {50, 0.1f, 2.5f, 2.5f}, {3000, 3000 / h, 3000 / h, 3000 / h}}) {
    Viewport v = Viewport::centred_on(project(10, 50));
    EXPECT_TRUE(v.resize(1000, c.height));
    // The same size again is no change, and resize says so.
    EXPECT_FALSE(v.resize(1000, c.height));
    EXPECT_FLOAT_EQ(v.zoom_min(), c.zoom_min) << c.height;
    EXPECT_FLOAT_EQ(v.zoom_max(), c.zoom_max) << c.height;
    EXPECT_FLOAT_EQ(v.zoom, c.zoom_after_resize) << c.height;
    EXPECT_EQ(v.centre_y, v.clamp_y(v.centre_y, v.zoom));
  }
  // A world no taller than the view: the centre's range is its middle.
  Viewport tall;
  tall.resize(1000, 3000);
  float lo = 0;
  float hi = 0;
  tall.vertical_range(tall.zoom, lo, hi);
  EXPECT_EQ(lo, WORLD_HEIGHT / 2);
  EXPECT_EQ(hi, WORLD_HEIGHT / 2);
}

TEST(Viewport, WorldTallerThanTheViewCannotBeZoomed) {
  MapInput input(project(10, 50));
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1200, 3000});
  const float fill = 3000 / WORLD_HEIGHT;
  ASSERT_FLOAT_EQ(v.zoom, fill);
  input.on_pinch(1.0, {600, 1500, 1.0f, TouchPhase::None});
  // The band works on the logarithm of the zoom, and its overshoot stays under 0.45 even for this
  // large pinch.
  EXPECT_GT(v.zoom, fill);                           // rubber-banded
  EXPECT_LT(std::log(v.zoom) - std::log(fill), 0.45f);
  settle(v, 1.0);
  EXPECT_EQ(v.zoom, fill);
}

TEST(Viewport, BandNeverReachesItsLimitAndUnbandsBack) {
  for (float x : {0.0f, 1.0f, 100.0f, 1000.0f, 1e6f}) {
    EXPECT_LT(band(x, 240), 240.0f) << x;
    // At 1e6 the banded value is so close to the limit that the way back is no longer expected to
    // hold.
    if (x < 1e6f) {
      EXPECT_NEAR(unband(band(x, 240), 240), x, 1e-3f * (1 + x)) << x;
    }
  }
  // No finite pull reaches the limit, so unband treats anything beyond 0.999 of it as 0.999 of it
  // instead of running off to infinity.
  EXPECT_FLOAT_EQ(unband(1000, 240), unband(0.999f * 240, 240));  // capped
}

TEST(Viewport, DragBeyondTheTopIsBandedAndSpringsBack) {
  MapInput input(project(0, 84));
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1000, 700});
  const float top = v.centre_y;  // clamped to the top of the range
  double now = 10;
  input.on_mouse_down(now, {500, 300});
  for (int i = 1; i <= 100; ++i) {
    now += kFrame;
    input.on_mouse_move(now, {500, 300.0f + 10.0f * static_cast<float>(i)});  // 1000 px down: the camera goes up
  }
  // The band is measured in pixels, so the distance in world units is multiplied by the zoom. Of
  // the 1000 px dragged, fewer than 240 may show.
  const float shown = (top - v.centre_y) * v.zoom;
  EXPECT_GT(shown, 100.0f);
  EXPECT_LT(shown, 240.0f);
  input.on_mouse_up(now);
  EXPECT_TRUE(v.kinetic_step(now));
  settle(v, now);
  EXPECT_EQ(v.centre_y, top);
  EXPECT_EQ(v.bounce_velocity_y, 0);
}

TEST(Viewport, ReleaseAfterAPauseThrowsNothing) {
  struct Case {
    double pause;
    bool fling;
  };
  // The hand moves 20 px a frame, 1200 px a second, in all three cases. Only the time between the
  // last move and the release differs, and at 0.1 s the earlier speed no longer counts.
  for (const Case& c : {Case{0.0, true}, {0.05, true}, {0.1, false}}) {
    MapInput input(project(0, 20));
    input.on_layout({0, 0}, {1000, 700});
    double now = 5;
    input.on_mouse_down(now, {100, 300});
    for (int i = 1; i <= 5; ++i) {
      now += kFrame;
      input.on_mouse_move(now, {100.0f + 20.0f * static_cast<float>(i), 300});
    }
    input.on_mouse_up(now + c.pause);
    EXPECT_EQ(input.viewport().fling_velocity_x != 0, c.fling) << c.pause;
  }
  // A release without a press changes nothing.
  MapInput idle(project(0, 0));
  EXPECT_FALSE(idle.on_mouse_up(1));
  EXPECT_FALSE(idle.on_mouse_move(1, {1, 1}));
}

TEST(Viewport, PanningAcrossTheSeamWraps) {
  Viewport v = Viewport::centred_on({5, 500});
  v.resize(1000, 700);
  v.pan(50, 0);  // content right: the camera goes left across x = 0
  // pan takes pixels: at the zoom of 2.5, 50 px are 20 units, so x goes from 5 to -15 and wraps to
  // 2033.
  EXPECT_NEAR(v.centre_x, WORLD_WIDTH + 5 - 50 / v.zoom, 1e-3);
  v.pan(-50, 0);
  EXPECT_NEAR(v.centre_x, 5, 1e-3);
  // WORLD_WIDTH - 1e-9 rounds to WORLD_WIDTH in a float, which is outside the range of wrap, so
  // the result has to be 0.
  EXPECT_EQ(v.wrap(-1e-9f), 0.0f);
  EXPECT_EQ(v.wrap(WORLD_WIDTH), 0.0f);
  EXPECT_FLOAT_EQ(v.shortest_offset(WORLD_WIDTH - 10, 10), 20);
  EXPECT_FLOAT_EQ(v.shortest_offset(10, WORLD_WIDTH - 10), -20);
}

TEST(Viewport, WheelStopsAtTheEdgeAndBounces) {
  MapInput input(project(0, 60));
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1000, 700});
  float lo = 0;
  float hi = 0;
  v.vertical_range(v.zoom, lo, hi);
  double now = 3;
  // Wheel up towards the top until a step would pass it.
  while (v.bounce_velocity_y == 0) {
    now += 0.02;
    input.on_scroll_wheel(now, {0, 3, true, TouchPhase::None});  // 60 px a notch
    ASSERT_LT(now, 10);
  }
  EXPECT_EQ(v.centre_y, lo);  // exactly at the edge
  EXPECT_LT(v.bounce_velocity_y, 0);
  EXPECT_GE(v.bounce_velocity_y, -EDGE_BOUNCE_LIMIT);
  // During the bounce, more wheel towards the edge moves sideways only.
  const float x = v.centre_x;
  // The vertical part has to be dropped here, or each further notch would restart the bounce.
  input.on_scroll_wheel(now + 0.01, {2, 3, true, TouchPhase::None});
  EXPECT_EQ(v.centre_y, lo);
  EXPECT_NE(v.centre_x, x);
  // A fast wheel is capped.
  MapInput fast(project(0, 60));
  fast.on_layout({0, 0}, {1000, 700});
  // This small event only gives the next one a time to measure from: 4000 px in 0.001 s is far
  // above the limit.
  fast.on_scroll_wheel(1, {0, 1, false, TouchPhase::None});
  fast.on_scroll_wheel(1.001, {0, 4000, false, TouchPhase::None});
  EXPECT_EQ(fast.viewport().bounce_velocity_y, -EDGE_BOUNCE_LIMIT);
  settle(v, now);
  EXPECT_GE(v.centre_y, lo);
}

TEST(Viewport, GestureBeyondTheEdgeWaitsHalfASecond) {
  MapInput input(project(0, 84));
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1000, 700});
  const float top = v.centre_y;
  double now = 1;
  // No Ended event follows, so the gesture still counts as running, and the camera can only tell
  // from the silence that the fingers rest.
  input.on_scroll_wheel(now, {0, 0, false, TouchPhase::Started});
  for (int i = 0; i < 10; ++i) {
    now += kFrame;
    input.on_scroll_wheel(now, {0, 30, false, TouchPhase::Moved});
  }
  const double last_event = now;
  const float banded = v.centre_y;
  ASSERT_LT(banded, top);
  // Frames within 0.5 s of the last event leave the band as it is.
  while (now + kFrame < last_event + 0.5) {
    now += kFrame;
    // The camera stands still but must ask for frames, or nothing would notice that the half
    // second is over.
    EXPECT_TRUE(v.kinetic_step(now));
    EXPECT_EQ(v.centre_y, banded);
  }
  settle(v, now);
  EXPECT_EQ(v.centre_y, top);
  // Springing back does not end the gesture; only its own events do.
  EXPECT_TRUE(v.gesture);
}

TEST(Viewport, PinchEndingBeyondTheMaximumSettlesOnIt) {
  MapInput input(project(10, 50));
  Viewport& v = input.viewport();
  // The view starts at (100, 50) in the window, so the pinch at (600, 400) is at its centre.
  input.on_layout({100, 50}, {1000, 700});
  double now = 2;
  for (int i = 0; i < 6; ++i) {
    input.on_pinch(now, {600, 400, 0.3f, i == 0 ? TouchPhase::Started : TouchPhase::Moved});
    now += kFrame;
  }
  input.on_pinch(now, {600, 400, 0.0f, TouchPhase::Ended});
  ASSERT_GT(v.zoom, v.zoom_max());
  ASSERT_NE(v.zoom_velocity, 0);
  now += 0.05;
  // The first frame past the limit turns the zoom's momentum into a bounce: one velocity becomes 0
  // and the other takes over, capped.
  v.kinetic_step(now);
  EXPECT_EQ(v.zoom_velocity, 0);
  EXPECT_GT(v.bounce_velocity_zoom, 0);
  EXPECT_LE(v.bounce_velocity_zoom, ZOOM_BOUNCE_LIMIT);
  settle(v, now);
  EXPECT_EQ(v.zoom, v.zoom_max());
  EXPECT_FALSE(v.last_frame);
}

TEST(Viewport, APinchsMomentumRunsOnFromTheFrameRightAfterIt) {
  // Discrete pinches (a wheel's notches), the first frame within 0.03 s.
  MapInput input(project(10, 50));
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1000, 700});
  double now = 2;
  for (int i = 0; i < 3; ++i) {
    now += 0.005;
    input.on_pinch(now, {500, 350, -0.1f, TouchPhase::None});
  }
  const float pinched = v.zoom;
  now += kFrame;
  EXPECT_TRUE(v.kinetic_step(now));  // momentum still to come
  settle(v, now);
  EXPECT_LT(v.zoom, pinched);        // it carried on
  EXPECT_GE(v.zoom, v.zoom_min());   // and settled within the limits
  EXPECT_EQ(v.zoom_velocity, 0);
}

TEST(Viewport, FlyToTakesTheShortWayAcrossTheSeam) {
  MapInput input({20, 500});
  Viewport& v = input.viewport();
  input.on_layout({0, 0}, {1000, 700});
  input.fly_to({WORLD_WIDTH - 20, 500});
  double now = 1;
  bool crossed = false;
  while (v.flying) {
    now += kFrame;
    v.kinetic_step(now);
    // The distance to the seam, by the shorter way. Start and target are each 20 units from it, so
    // the 40 units across never exceed that, while the long way would reach 1024. Half a unit is
    // left for rounding.
    const float distance = std::abs(v.shortest_offset(v.centre_x, 0));
    EXPECT_LE(distance, 20.5f) << v.centre_x;  // never the long way round
    crossed = crossed || v.centre_x > WORLD_WIDTH / 2;
    ASSERT_LT(now, 10);
  }
  EXPECT_TRUE(crossed);
  // The flight lands exactly on its target, written as a wrapped x.
  EXPECT_EQ(v.centre_x, WORLD_WIDTH - 20);
  EXPECT_EQ(v.centre_y, 500);
  // Any press ends a flight.
  input.fly_to({100, 500});
  input.on_mouse_down(now, {1, 1});
  EXPECT_FALSE(v.flying);
}

}  // namespace
}  // namespace Sorvanel::map
