// How the flame moves: its height easing toward a target, the window's
// smoothed velocity, the lean and stretch springs that follow it, the fade-in
// and the uniform block each frame hands to the shader. Pure functions of
// the previous state and the time that passed; the render thread owns the
// state and the clock.
#pragma once

#include <cstdint>

namespace sorvanel_fire::motion {

// The card the flame burns around, in points from the window's top-left
// corner.
struct CardFrame {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  float radius = 0;

  friend bool operator==(const CardFrame&, const CardFrame&) = default;
};

struct Vec2 {
  float x = 0;
  float y = 0;

  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// The window's screen position as one word, so that x and y change together:
// x in the high 32 bits, y in the low ones.
std::uint64_t pack_position(float x, float y);
Vec2 unpack_position(std::uint64_t packed);

inline constexpr float kMinStep = 0.001f;
inline constexpr float kMaxStep = 0.05f;
inline constexpr float kRisingTime = 0.18f;
inline constexpr float kFallingTime = 0.55f;
inline constexpr float kVelocityTime = 0.06f;
inline constexpr float kLeanPerSpeed = -0.0006f;
inline constexpr float kLeanLimit = 2.5f;
inline constexpr float kStretchPerSpeed = 0.0005f;
inline constexpr float kStretchMin = -0.6f;
inline constexpr float kStretchMax = 1.0f;
inline constexpr float kFadeIn = 0.35f;
inline constexpr float kTimeOffset = 40;
inline constexpr float kUnitPoints = 420;

// A spring's stiffness and damping.
struct Spring {
  float stiffness = 0;
  float damping = 0;
};
inline constexpr Spring kLeanPushed{45, 12};
inline constexpr Spring kLeanSettling{16, 7.5f};
inline constexpr Spring kStretchPushed{110, 19};
inline constexpr Spring kStretchSettling{40, 11};

// What the render thread carries from one pass to the next.
struct State {
  float intensity = 1;   // the current flame height
  Vec2 velocity;         // the window's smoothed velocity, points per second
  float lean = 0;        // sideways lean of the tips per unit of height
  float stretch = 0;     // how much longer than usual the flames are
  float lean_speed = 0;  // the springs' own velocities
  float stretch_speed = 0;
};

// The step the springs and the velocity use for a measured interval.
float clamped_step(float interval);

// One pass: `interval` seconds since the previous one, the target height,
// and how far the window moved since then, in points.
State step(const State& state, float interval, float target_intensity, Vec2 moved);

// One spring step toward `target`: the pushed spring while the target is
// further from rest than the value, the settling one otherwise.
void spring_step(float& value, float& speed, float target, Spring pushed, Spring settling, float dt);

// The whole fire's opacity `seconds` after the render thread started.
float opacity(float seconds);

// The block the fragment shader gets each frame: fourteen floats, in this
// order, as the shader's `u` array reads them.
struct Uniforms {
  Vec2 resolution;  // drawn size in pixels
  Vec2 center;      // the card's centre in pixels from the bottom-left corner
  Vec2 half_size;   // the card's half width and height in pixels
  float radius = 0;
  float time = 0;  // seconds; drives every noise pattern
  float intensity = 0;
  float unit = 0;  // pixels per shader unit
  float opacity = 0;
  float lean = 0;
  float stretch = 0;
  float pad = 0;

  friend bool operator==(const Uniforms&, const Uniforms&) = default;
};
static_assert(sizeof(Uniforms) == 14 * sizeof(float));

// The uniforms of the first, fully transparent frame of a flame around
// `card` in a window of `width` x `height` points at `scale` pixels per
// point.
Uniforms first_uniforms(const CardFrame& card, float intensity, float width, float height, float scale);

// The uniforms of a frame `seconds` after the thread started: the fixed
// fields of `first`, the moving ones from `state`.
Uniforms frame_uniforms(const Uniforms& first, const State& state, float seconds);

}  // namespace sorvanel_fire::motion
