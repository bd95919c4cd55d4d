/*
 * Computes the animation curves in float; the two that take parameters return a closure holding
 * copies of them, so it can outlive the call.
 */
#include "ui/components/easing.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components::easing {

namespace {
constexpr float kTwoPi = 6.2831853f;
constexpr float kRiseSeconds = 0.45f;
}  // namespace

float quintic_out(float t) {
  const float a = 1.0f - t;
  const float a2 = a * a;
  const float a4 = a2 * a2;
  return 1.0f - a * a4;
}

float back_out(float t) {
  const float u = t - 1.0f;
  return 1.0f + 2.7f * u * u * u + 1.7f * u * u;
}

Curve pulsating(float low, float amplitude) {
  return [low, amplitude](float t) {
    const float s = std::sin(kTwoPi * t);
    // The sine mix stays within -1 to 1 and is shifted to 0 to 1: low 0.4 and amplitude 0.6 give
    // 0.7 at t = 0 and 1.0 at t = 0.25.
    return low + amplitude * ((s + s * s * s) / 2.0f + 1.0f) / 2.0f;
  };
}

Curve delayed_quintic_out(std::chrono::nanoseconds total, std::chrono::nanoseconds delay) {
  const float total_s = std::chrono::duration<float>(total).count();
  const float delay_s = std::chrono::duration<float>(delay).count();
  return [total_s, delay_s](float t) {
    // With a total of 1 s and a delay of 0.1 s, t = 0.325 is half-way through the rise. A total
    // shorter than delay plus rise ends below 1.
    const float p = std::min(std::max(total_s * t - delay_s, 0.0f) / kRiseSeconds, 1.0f);
    return quintic_out(p);
  };
}

}  // namespace Sorvanel::components::easing
