// The curves that shape the window app's short animations: progress t, from
// 0 at the start to 1 at the end, to the value the animation applies.
#pragma once

#include <chrono>
#include <functional>

namespace Sorvanel::components::easing {

using Curve = std::function<float(float)>;

// 1 - (1 - t)^5: fast, then settling without overshoot.
float quintic_out(float t);
// 1 + 2.7 (t - 1)^3 + 1.7 (t - 1)^2: overshoots to about 1.0998 near t = 0.58.
float back_out(float t);
// One breath a period between `low` and `low + amplitude`, starting and
// ending half-way, so that a repeating animation has no jump.
Curve pulsating(float low, float amplitude);
// Holds 0 for `delay`, then a quintic ease-out over 0.45 s, then 1; the
// progress is turned back into time with the animation's `total` length.
Curve delayed_quintic_out(std::chrono::nanoseconds total, std::chrono::nanoseconds delay);

}  // namespace Sorvanel::components::easing
