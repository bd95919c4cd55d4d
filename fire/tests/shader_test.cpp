/*
 * Checks C++ versions of the flame shader's functions against values worked out by hand. They
 * build on one another: the hash gives a value per lattice point, the noise blends those values,
 * and fbm sums octaves of noise. The distance to the card's rounded box, the colour ramp and the
 * small GLSL helpers are tested on their own.
 */
#include "fire/shader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvanel_fire::shader {
namespace {

TEST(ShaderTest, TheHashIsTheFractionalMixOfItsPoint) {
  // The negative point makes floor matter: -5 * 123.34 is -616.7, whose fraction is 0.3 here,
  // where truncation would give -0.7.
  for (const motion::Vec2 p : {motion::Vec2{0, 0}, motion::Vec2{1, 0}, motion::Vec2{3, 7}, motion::Vec2{-5, 12}}) {
    // By hand: fract(p * (123.34, 456.21)), plus its dot with itself + 45.32.
    const float x = p.x * 123.34f - std::floor(p.x * 123.34f);
    const float y = p.y * 456.21f - std::floor(p.y * 456.21f);
    const float d = x * (x + 45.32f) + y * (y + 45.32f);
    const float product = (x + d) * (y + d);
    EXPECT_FLOAT_EQ(hash(p), product - std::floor(product)) << p.x << "," << p.y;
    EXPECT_GE(hash(p), 0);
    EXPECT_LT(hash(p), 1);
  }
  EXPECT_EQ(hash({0, 0}), 0);
  // Swapping the coordinates must change the value, or the noise would be mirrored about the
  // diagonal.
  EXPECT_NE(hash({1, 2}), hash({2, 1}));
}

TEST(ShaderTest, NoiseMeetsTheHashesAtTheLatticeAndIsSmoothBetween) {
  for (const motion::Vec2 p : {motion::Vec2{2, 3}, motion::Vec2{-4, 9}, motion::Vec2{17, -1}}) {
    EXPECT_FLOAT_EQ(noise(p), hash(p));
    // Half way between two lattice points on a row: their mean.
    EXPECT_NEAR(noise({p.x + 0.5f, p.y}), (hash(p) + hash({p.x + 1, p.y})) / 2, 1e-5f);
    // Continuous across a lattice line.
    EXPECT_NEAR(noise({p.x + 1 - 1e-4f, p.y + 0.3f}), noise({p.x + 1 + 1e-4f, p.y + 0.3f}), 1e-3f);
  }
  float lowest = 1;
  float highest = 0;
  for (int i = 0; i < 400; ++i) {
    // Steps of 0.37 and 0.11 are fractions of a lattice cell, so the samples fall between lattice
    // points as well as near them.
    const float v = fbm({static_cast<float>(i) * 0.37f, static_cast<float>(i) * 0.11f});
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  // Four octaves of 1/2, 1/4, 1/8, 1/16 stay within 0 .. 15/16.
  EXPECT_GE(lowest, 0);
  EXPECT_LE(highest, 0.9375f);
  // Rules out a result that stays in bounds merely because it hardly varies.
  EXPECT_GT(highest - lowest, 0.2f);
}

TEST(ShaderTest, TheRoundedBoxDistance) {
  struct Case {
    const char* name;
    motion::Vec2 p;
    float expected;
  };
  // These are half sizes: the box is 4 wide and 2 high. With a radius of 0.5 the corner arc is
  // centred on (1.5, 0.5), so the corner case lies hypot(0.6, 0.8) = 1 from that centre and 0.5
  // outside the arc.
  const motion::Vec2 b{2, 1};
  const float r = 0.5f;
  const Case cases[] = {
      {"centre", {0, 0}, -1},
      {"on the top edge", {0, 1}, 0},
      {"above the top edge", {0, 1.25f}, 0.25f},
      {"right of the side", {2.5f, 0}, 0.5f},
      {"inside near the side", {1.75f, 0}, -0.25f},
      {"off the rounded corner", {1.5f + 0.6f, 0.5f + 0.8f}, 0.5f},
      {"the corner's sharp point lies outside", {2, 1}, std::sqrt(0.5f) - 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(rounded_box(c.p, b, r), c.expected, 1e-5f) << c.name;
  // The box is symmetric about both axes, so the mirrored point must give exactly the same
  // distance.
  EXPECT_EQ(rounded_box({-1.5f, -0.75f}, b, r), rounded_box({1.5f, 0.75f}, b, r));
}

TEST(ShaderTest, TheRampRunsFromDeepRedToWhiteHot) {
  struct Case {
    float heat;
    Rgb expected;
  };
  const Case cases[] = {
      {0, {0.5f, 0.03f, 0.02f}},
      {0.22f, {0.95f, 0.16f, 0.03f}},  // red, barely toward orange yet
      {0.475f, {1, 0.45f, 0.05f}},     // orange, before yellow starts
      {0.81f, {1, 0.8f, 0.2f}},        // yellow, before white-hot starts
      {1, {1, 0.98f, 0.88f}},
  };
  for (const Case& c : cases) {
    const Rgb got = ramp(c.heat);
    // The red-to-orange step has begun at 0.22 (it starts at 0.18).
    const float tolerance = c.heat == 0.22f ? 0.03f : 1e-5f;
    EXPECT_NEAR(got.r, c.expected.r, tolerance) << c.heat;
    EXPECT_NEAR(got.g, c.expected.g, tolerance) << c.heat;
    EXPECT_NEAR(got.b, c.expected.b, tolerance) << c.heat;
  }
  // Hotter is never darker.
  float previous = 0;
  // The sum of the channels stands for brightness; the small allowance absorbs rounding where the
  // ramp is flat.
  for (int i = 0; i <= 100; ++i) {
    const Rgb c = ramp(static_cast<float>(i) / 100);
    const float sum = c.r + c.g + c.b;
    EXPECT_GE(sum, previous - 1e-6f) << i;
    previous = sum;
  }
}

TEST(ShaderTest, TheSmoothStepsAndMixesAreGlsls) {
  EXPECT_FLOAT_EQ(smoothstep(0, 1, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(smoothstep(0, 1, -3), 0);
  EXPECT_FLOAT_EQ(smoothstep(0, 1, 3), 1);
  // The position is first scaled to t = 0.5 / 2 = 0.25, then t * t * (3 - 2 * t) = 0.0625 * 2.5 =
  // 0.15625.
  EXPECT_FLOAT_EQ(smoothstep(0, 2, 0.5f), 0.15625f);
  EXPECT_FLOAT_EQ(mix(2, 4, 0.25f), 2.5f);
  // The fraction is taken from the floor, -1, so it is positive for negative input.
  EXPECT_FLOAT_EQ(fract(-0.25f), 0.75f);
}

}  // namespace
}  // namespace sorvanel_fire::shader
