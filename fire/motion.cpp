/*
 * Advances the flame by one pass and turns the result into shader uniforms. In step(), window
 * movement becomes a smoothed velocity, the velocity sets the lean and stretch targets, and the
 * springs chase those targets. The order matters, since each stage reads what the one before it
 * has just written.
 */
#include "fire/motion.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sorvanel_fire::motion {

// Moves raw bits, not converted numbers, so unpacking returns exactly the same floats, negative
// positions included.
std::uint64_t pack_position(float x, float y) {
  return (std::uint64_t{std::bit_cast<std::uint32_t>(x)} << 32) | std::bit_cast<std::uint32_t>(y);
}

Vec2 unpack_position(std::uint64_t packed) {
  return {std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32)),
          std::bit_cast<float>(static_cast<std::uint32_t>(packed & 0xffff'ffffu))};
}

// The lower bound keeps step() from dividing by zero; the upper one keeps a long pause from
// throwing the springs far in one step.
float clamped_step(float interval) { return std::clamp(interval, kMinStep, kMaxStep); }

void spring_step(float& value, float& speed, float target, Spring pushed, Spring settling, float dt) {
  // Compares distances from zero, whatever the sign: value 0 with target 0.5 is pushed, value 0.5
  // with target 0 settles.
  const Spring spring = std::abs(target) > std::abs(value) ? pushed : settling;
  speed += (spring.stiffness * (target - value) - spring.damping * speed) * dt;
  // Uses the speed just updated. From rest with stiffness 110, target 0.5 and dt 0.016, speed
  // becomes 0.88 and value about 0.014.
  value += speed * dt;
}

State step(const State& state, float interval, float target_intensity, Vec2 moved) {
  State next = state;
  const float dt = clamped_step(interval);

  // The height eases over the whole interval, however long it was.
  const float time_constant = state.intensity < target_intensity ? kRisingTime : kFallingTime;
  // The exponential cannot overshoot: rising from 1 toward 2, an interval of 0.18 gives about
  // 1.63.
  next.intensity += (target_intensity - state.intensity) * (1 - std::exp(-interval / time_constant));

  const float smoothing = 1 - std::exp(-dt / kVelocityTime);
  next.velocity.x += (moved.x / dt - state.velocity.x) * smoothing;
  next.velocity.y += (moved.y / dt - state.velocity.y) * smoothing;

  // Moving right leans the tips left; moving down (y grows) stretches them.
  const float lean_target = std::clamp(kLeanPerSpeed * next.velocity.x, -kLeanLimit, kLeanLimit);
  // Falling at 1000 points per second gives 0.5; rising at 2000 gives -1, held at -0.6.
  const float stretch_target = std::clamp(kStretchPerSpeed * next.velocity.y, kStretchMin, kStretchMax);
  spring_step(next.lean, next.lean_speed, lean_target, kLeanPushed, kLeanSettling, dt);
  spring_step(next.stretch, next.stretch_speed, stretch_target, kStretchPushed, kStretchSettling, dt);
  return next;
}

float opacity(float seconds) {
  const float o = std::min(seconds / kFadeIn, 1.0f);
  // Eases in and out with no jump in speed at either end; halfway through the fade it gives 0.5.
  return o * o * (3 - 2 * o);
}

Uniforms first_uniforms(const CardFrame& card, float intensity, float width, float height, float scale) {
  Uniforms u;
  u.resolution = {width * scale, height * scale};
  // The shader's y grows upward from the bottom edge.
  u.center = {scale * (card.left + card.width / 2), scale * (height - (card.top + card.height / 2))};
  u.half_size = {scale * card.width / 2, scale * card.height / 2};
  u.radius = scale * card.radius;
  // Matches frame_uniforms() at zero seconds, so the noise runs on without a jump. Opacity keeps
  // its default of 0.
  u.time = kTimeOffset;
  u.intensity = intensity;
  u.unit = kUnitPoints * scale;
  return u;
}

Uniforms frame_uniforms(const Uniforms& first, const State& state, float seconds) {
  Uniforms u = first;
  u.time = seconds + kTimeOffset;
  u.opacity = opacity(seconds);
  u.intensity = state.intensity;
  u.lean = state.lean;
  u.stretch = state.stretch;
  u.pad = 0;
  return u;
}

}  // namespace sorvanel_fire::motion
