#include "ui/components/spring.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

constexpr double kFrame = 1.0 / 60;

// Advances frame by frame until the spring rests; returns the frames taken.
int settle(Spring& spring, double* peak = nullptr) {
  int frames = 0;
  while (!spring.at_rest() && frames < 600) {
    spring.advance(kFrame);
    if (peak != nullptr) *peak = std::max(*peak, spring.value());
    ++frames;
  }
  return frames;
}

TEST(Spring, SettlesOnItsTargetLikeADampedOscillator) {
  Spring spring(0);
  spring.set_target(1);
  spring.advance(kFrame);
  const double first = spring.value();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 0.2);
  double peak = 0;
  const int frames = settle(spring, &peak);
  // Damping 48 against a critical 2 * sqrt(700) = 52.9: a slight overshoot,
  // at rest within about a third of a second.
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.01);
  EXPECT_GT(frames, 10);
  EXPECT_LT(frames, 40);
  EXPECT_EQ(spring.value(), 1);
  EXPECT_EQ(spring.velocity(), 0);
}

TEST(Spring, ReversesFromWhereItIsWithoutAJump) {
  Spring spring(0);
  spring.set_target(1);
  for (int i = 0; i < 4; ++i) spring.advance(kFrame);
  const double mid = spring.value();
  ASSERT_GT(mid, 0.2);
  ASSERT_LT(mid, 0.95);
  spring.set_target(0);
  EXPECT_EQ(spring.value(), mid);
  spring.advance(kFrame);
  // Still moving up for a moment on its own speed, then back down.
  EXPECT_NEAR(spring.value(), mid, 0.15);
  settle(spring);
  EXPECT_EQ(spring.value(), 0);
}

TEST(Spring, AtRestDoesNotMove) {
  Spring spring(1);
  EXPECT_TRUE(spring.at_rest());
  spring.advance(1);
  EXPECT_EQ(spring.value(), 1);
}

TEST(SwitchGeometry, ScalesEveryLength) {
  struct Case {
    double v;
    double scale;
    double track_w, track_h, knob, top, left, fill;
  };
  const Case cases[] = {
      {0, 1, 38, 22, 18, 2, 2, 0},
      {1, 1, 38, 22, 18, 2, 18, 1},
      {0, 0.8, 30.4, 17.6, 14.4, 1.6, 1.6, 0},
      {0.5, 0.8, 30.4, 17.6, 14.4, 1.6, 8.0, 0.5},
      // An overshoot moves the knob past its travel; the fill stays clamped.
      {1.05, 1, 38, 22, 18, 2, 18.8, 1},
      {-0.05, 1, 38, 22, 18, 2, 1.2, 0},
  };
  for (const Case& c : cases) {
    const SwitchGeometry g = switch_geometry(c.v, c.scale);
    SCOPED_TRACE(testing::Message() << "v " << c.v << " scale " << c.scale);
    EXPECT_NEAR(g.track_width, c.track_w, 1e-9);
    EXPECT_NEAR(g.track_height, c.track_h, 1e-9);
    EXPECT_NEAR(g.knob_size, c.knob, 1e-9);
    EXPECT_NEAR(g.knob_top, c.top, 1e-9);
    EXPECT_NEAR(g.knob_left, c.left, 1e-9);
    EXPECT_NEAR(g.fill_opacity, c.fill, 1e-9);
  }
}

TEST(DropIn, EasesInOver150Milliseconds) {
  struct Case {
    double ms;
    bool dark;
    double opacity, top, shadow;
  };
  const double e30 = 1 - 0.8 * 0.8 * 0.8 * 0.8 * 0.8;  // t = 0.2
  const double e75 = 1 - 0.5 * 0.5 * 0.5 * 0.5 * 0.5;  // t = 0.5
  const Case cases[] = {
      {0, false, 0, -8, 0},
      {30, false, e30, -8 * (1 - e30), 0.14 * e30 * e30 * e30},
      {75, true, e75, -8 * (1 - e75), 0.5 * e75 * e75 * e75},
      {150, false, 1, 0, 0.14},
      {150, true, 1, 0, 0.5},
      {400, true, 1, 0, 0.5},
      {-10, true, 0, -8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms, dark " << c.dark);
    const DropIn d = panel_drop_in(c.ms, c.dark);
    // The curve runs in 32-bit floats.
    EXPECT_NEAR(d.opacity, c.opacity, 1e-6);
    EXPECT_NEAR(d.top, c.top, 1e-6);
    EXPECT_NEAR(d.shadow_alpha, c.shadow, 1e-6);
  }
}

}  // namespace
}  // namespace Sorvanel::components
