/*
 * Checks the motion model by its results. A State goes into step with the seconds since the last
 * pass, the target intensity and the distance moved, and a new State comes back, so the longer
 * tests feed each result into the next pass. The remaining tests cover the single spring step, the
 * opacity, the uniforms built from a card and a State, and the packing of a position into 64 bits.
 */
#include "fire/motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvanel_fire::motion {
namespace {

TEST(MotionTest, IntensityEasesUpAndDownOverTheMeasuredInterval) {
  struct Case {
    const char* name;
    float current;
    float target;
    float interval;
    float expected;
  };
  // One time constant closes 1 - 1/e of the gap, about 0.632. The last case shows that the target
  // is not clamped: from 1 toward -1 the gap is 2, so the value ends at 1 - 2 * 0.632 = -0.264.
  const float rise = 1 - std::exp(-1.0f);
  const Case cases[] = {
      {"one rising time constant", 0, 1, 0.18f, rise},
      {"one falling time constant", 1, 0, 0.55f, 1 - rise},
      {"falling from above by 0.18 s is slower", 1, 0, 0.18f, std::exp(-0.18f / 0.55f)},
      {"a 2 s stall jumps almost to the target", 0, 1, 2.0f, 1 - std::exp(-2.0f / 0.18f)},
      {"at the target it stays", 0.6f, 0.6f, 0.016f, 0.6f},
      {"a target of zero or below is eased to as given", 1, -1, 0.55f, 1 - 2 * rise},
  };
  for (const Case& c : cases) {
    State state;
    state.intensity = c.current;
    EXPECT_NEAR(step(state, c.interval, c.target, {}).intensity, c.expected, 1e-5f) << c.name;
  }
}

TEST(MotionTest, TheSpringsAndTheVelocityStepAtMostFiftyMilliseconds) {
  // The lower bound matters too: the velocity is the distance divided by this step, so a zero
  // interval must not come through as 0.
  EXPECT_FLOAT_EQ(clamped_step(0), 0.001f);
  EXPECT_FLOAT_EQ(clamped_step(0.016f), 0.016f);
  EXPECT_FLOAT_EQ(clamped_step(2), 0.05f);
  // A 2 s stall with the window 100 points further right: the velocity seen
  // is 100 / 0.05 points per second, smoothed over 0.05 s only.
  const State after = step(State{}, 2.0f, 1, {100, 0});
  // About 1130.8. The intensity below eases over the full 2 s instead; over the clamped 0.05 s it
  // would close only about 24% of its gap.
  EXPECT_NEAR(after.velocity.x, 2000 * (1 - std::exp(-0.05f / 0.06f)), 1e-2f);
  EXPECT_NEAR(after.intensity, 1, 1e-4f);
}

TEST(MotionTest, LeanAgainstTheMotionStretchWithDownwardMotion) {
  struct Case {
    const char* name;
    Vec2 per_pass;  // points moved every 16 ms
    int lean_sign;
    int stretch_sign;
  };
  const Case cases[] = {
      {"right leans left", {8, 0}, -1, 0},
      {"left leans right", {-8, 0}, 1, 0},
      {"down stretches", {0, 8}, 0, 1},
      {"up shrinks", {0, -8}, 0, -1},
      {"still stays upright", {0, 0}, 0, 0},
  };
  // The small dead band lets rounding residue count as standing still.
  const auto sign = [](float v) { return v > 1e-6f ? 1 : v < -1e-6f ? -1 : 0; };
  for (const Case& c : cases) {
    State state;
    for (int i = 0; i < 20; ++i) state = step(state, 0.016f, 1, c.per_pass);
    EXPECT_EQ(sign(state.lean), c.lean_sign) << c.name;
    EXPECT_EQ(sign(state.stretch), c.stretch_sign) << c.name;
  }
}

TEST(MotionTest, AFastDragLeansAtMostTheLimitAndSettlesBackWithAnOvershoot) {
  State state;
  float most = 0;
  // 100 points every 16 ms, 6250 points a second: beyond the speed that
  // reaches the limit (about 4200).
  for (int i = 0; i < 200; ++i) {
    state = step(state, 0.016f, 1, {100, 0});
    // Moving right leans to the negative side, so the smallest value is the furthest lean.
    most = std::min(most, state.lean);
  }
  EXPECT_NEAR(state.lean, -kLeanLimit, 1e-3f);
  EXPECT_GE(most, -kLeanLimit * 1.2f);  // the pushed spring barely overshoots
  // The window stops: the lean comes back a little past 0 and then settles.
  float beyond = 0;
  for (int i = 0; i < 400; ++i) {
    state = step(state, 0.016f, 1, {0, 0});
    beyond = std::max(beyond, state.lean);
  }
  EXPECT_GT(beyond, 1e-6f);
  EXPECT_LT(beyond, 0.01f);
  EXPECT_NEAR(state.lean, 0, 1e-3f);
}

// A spring counts as pushed when the target is further from 0 than the value, whatever the signs;
// a tie counts as settling.
TEST(MotionTest, TheSpringPicksItsStiffnessByWhetherItIsPushed) {
  struct Case {
    const char* name;
    float value;
    float target;
    Spring expected;
  };
  const Case cases[] = {
      {"pushed away from rest", 0.5f, 1.0f, kLeanPushed},
      {"pushed the other way", 0.5f, -1.0f, kLeanPushed},
      {"settling toward rest", 1.0f, 0.5f, kLeanSettling},
      {"equal magnitudes settle", 1.0f, -1.0f, kLeanSettling},
  };
  const float dt = 0.01f;
  for (const Case& c : cases) {
    float value = c.value;
    float speed = 0.2f;
    spring_step(value, speed, c.target, kLeanPushed, kLeanSettling, dt);
    // The expected acceleration is stiffness times the remaining distance, less damping times the
    // old speed.
    const float expected_speed = 0.2f + (c.expected.stiffness * (c.target - c.value) - c.expected.damping * 0.2f) * dt;
    EXPECT_FLOAT_EQ(speed, expected_speed) << c.name;
    EXPECT_FLOAT_EQ(value, c.value + expected_speed * dt) << c.name;  // the new speed moves it
  }
}

TEST(MotionTest, TheFireFadesInOverAThirdOfASecond) {
  struct Case {
    float seconds;
    float expected;
  };
  for (const Case& c : {Case{0, 0}, Case{0.175f, 0.5f}, Case{0.35f, 1}, Case{5, 1}}) {
    EXPECT_NEAR(opacity(c.seconds), c.expected, 1e-6f) << c.seconds;
  }
}

TEST(MotionTest, UniformsInPixelsFromTheBottomLeftCorner) {
  // The prompt's window and card at two pixels per point.
  const CardFrame card{150, 170, 300, 200, 26};
  const Uniforms first = first_uniforms(card, 1.4f, 600, 564, 2);
  EXPECT_EQ(first.resolution, (Vec2{1200, 1128}));
  // The card's middle is 170 + 200 / 2 = 270 points below the top. Measured from the bottom that
  // is 294 points, or 588 pixels.
  EXPECT_EQ(first.center, (Vec2{600, 2 * (564 - 270)}));
  EXPECT_EQ(first.half_size, (Vec2{300, 200}));
  EXPECT_FLOAT_EQ(first.radius, 52);
  EXPECT_FLOAT_EQ(first.time, 40);
  EXPECT_FLOAT_EQ(first.intensity, 1.4f);
  EXPECT_FLOAT_EQ(first.unit, 840);
  EXPECT_EQ(first.opacity, 0);
  EXPECT_EQ(first.lean, 0);
  EXPECT_EQ(first.stretch, 0);

  State state;
  state.intensity = 0.9f;
  state.lean = -0.3f;
  state.stretch = 0.2f;
  // Geometry carries over from the first uniforms, the State supplies intensity, lean and stretch,
  // and the seconds advance the time from its start of 40 and set the opacity.
  const Uniforms later = frame_uniforms(first, state, 0.175f);
  EXPECT_FLOAT_EQ(later.time, 40.175f);
  EXPECT_NEAR(later.opacity, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(later.intensity, 0.9f);
  EXPECT_FLOAT_EQ(later.lean, -0.3f);
  EXPECT_FLOAT_EQ(later.stretch, 0.2f);
  EXPECT_EQ(later.center, first.center);
  EXPECT_EQ(later.pad, 0);
}

TEST(MotionTest, ThePositionPacksXHighAndYLow) {
  const std::uint64_t packed = pack_position(1.0f, -2.5f);
  // The halves are the IEEE 754 bit patterns of 1.0 and -2.5.
  EXPECT_EQ(packed >> 32, 0x3f800000u);
  EXPECT_EQ(packed & 0xffffffffu, 0xc0200000u);
  EXPECT_EQ(unpack_position(packed), (Vec2{1.0f, -2.5f}));
  // Negative zero sets just the sign bit of the high half, which must not disturb y.
  EXPECT_EQ(unpack_position(pack_position(-0.0f, 1e30f)).y, 1e30f);
}

}  // namespace
}  // namespace sorvanel_fire::motion
