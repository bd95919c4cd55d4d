/*
 * Computes the motion of small controls from elapsed time. The spring keeps its value and velocity
 * between `advance` calls, while the switch geometry and the panel's drop-in are plain functions
 * of their arguments.
 */
#include "ui/components/spring.h"

#include <algorithm>
#include <cmath>

#include "ui/components/easing.h"

namespace Sorvanel::components {

namespace {
// Semi-implicit Euler is stable for this stiffness with steps well under the
// oscillator's period (about 0.24 s); frames are cut into steps this long.
constexpr double kStep = 0.0005;
}  // namespace

bool Spring::at_rest() const {
  return std::abs(value_ - target_) < kRestDistance && std::abs(velocity_) < kRestDistance;
}

void Spring::advance(double seconds) {
  double left = std::max(seconds, 0.0);
  while (left > 0 && !at_rest()) {
    const double dt = std::min(left, kStep);
    const double force = -kStiffness * (value_ - target_) - kDamping * velocity_;
    // The velocity is updated first and the value then uses the new velocity; swapping the two
    // lines would make this explicit Euler, which is less stable.
    velocity_ += force / kMass * dt;
    value_ += velocity_ * dt;
    left -= dt;
  }
  if (at_rest()) {
    value_ = target_;
    velocity_ = 0;
  }
}

SwitchGeometry switch_geometry(double v, double scale) {
  return {
      .track_width = 38 * scale,
      .track_height = 22 * scale,
      .knob_size = 18 * scale,
      .knob_top = 2 * scale,
      .knob_left = 2 * scale + v * 16 * scale,
      .fill_opacity = std::clamp(v, 0.0, 1.0),
  };
}

double ease_out_quint(double t) {
  return static_cast<double>(easing::quintic_out(static_cast<float>(std::clamp(t, 0.0, 1.0))));
}

DropIn panel_drop_in(double elapsed_ms, bool dark) {
  const double e = ease_out_quint(elapsed_ms / DropIn::kDurationMs);
  const double a = dark ? 0.5 : 0.14;
  // Cubing e holds the shadow back: at half opacity it has an eighth of its final strength.
  return {.opacity = e, .top = -8 * (1 - e), .shadow_alpha = a * e * e * e};
}

}  // namespace Sorvanel::components
