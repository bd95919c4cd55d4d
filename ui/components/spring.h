// Motion of the small controls: the damped spring the switch slides on, the
// switch's geometry at a spring value, and the filter panel's drop-in.
#pragma once

namespace Sorvanel::components {

// A damped oscillator pulled towards a target. It is advanced by the caller's
// clock, so the same motion plays on screen and in tests.
class Spring {
 public:
  static constexpr double kStiffness = 700;
  static constexpr double kDamping = 48;
  static constexpr double kMass = 1;
  // Closer than this to the target and slower than this, the spring rests.
  static constexpr double kRestDistance = 0.001;

  explicit Spring(double value = 0) : value_(value), target_(value) {}

  // A new target; the motion goes on from the current value and velocity.
  void set_target(double target) { target_ = target; }
  // Advances the motion by `seconds`; at rest the value snaps to the target.
  void advance(double seconds);

  double value() const { return value_; }
  double velocity() const { return velocity_; }
  double target() const { return target_; }
  bool at_rest() const;

 private:
  double value_;
  double velocity_ = 0;
  double target_;
};

// The switch at spring value v and scale s (lengths in pixels).
struct SwitchGeometry {
  double track_width;
  double track_height;
  double knob_size;
  double knob_top;
  double knob_left;  // not clamped to the travel: the spring may overshoot
  double fill_opacity;
};
SwitchGeometry switch_geometry(double v, double scale);

// 1 - (1 - t)^5 for t clamped to 0..1.
double ease_out_quint(double t);

// The filter panel at `elapsed_ms` after it opened.
struct DropIn {
  static constexpr double kDurationMs = 150;
  double opacity;
  double top;           // pixels from its place, negative above it
  double shadow_alpha;  // of the one black layer (0, 8) blur 24
};
DropIn panel_drop_in(double elapsed_ms, bool dark);

}  // namespace Sorvanel::components
