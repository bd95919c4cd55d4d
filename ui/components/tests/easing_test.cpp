/*
 * Checks the easing curves against expected values at chosen times, then finds where back_out
 * overshoots by sampling it. Plain functions and curves built from parameters share one table, and
 * a lookup by name picks the curve that each entry is measured on.
 */
#include "ui/components/easing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Sorvanel::components::easing {
namespace {

using namespace std::chrono_literals;

TEST(Easing, CurvesAtTheirTellingPoints) {
  struct Case {
    const char* curve;
    float t, value, tolerance;
  };
  const Curve breath = pulsating(0.25f, 0.75f);
  const Curve item0 = delayed_quintic_out(510ms, 60ms);
  const Curve item3 = delayed_quintic_out(690ms, 240ms);
  auto value_of = [&](const Case& c) {
    const std::string name = c.curve;
    if (name == "quintic") return quintic_out(c.t);
    if (name == "back") return back_out(c.t);
    if (name == "breath") return breath(c.t);
    if (name == "item0") return item0(c.t);
    // A name that matches nothing above is also measured on item3.
    return item3(c.t);
  };
  // Halfway through 690 ms is 345 ms; taking off the 240 ms delay leaves 105 ms of the 450 ms in
  // motion.
  const float item3_half = 1.0f - std::pow(1.0f - 105.0f / 450.0f, 5.0f);
  // A tolerance of 0 demands the exact float. The time 60/510 is where the delay of item0 ends, so
  // its value is still 0 there.
  for (const Case& c : {Case{"quintic", 0, 0, 0}, {"quintic", 0.1f, 0.40951f, 1e-5f}, {"quintic", 0.5f, 0.96875f, 0},
                        {"quintic", 1, 1, 0}, {"back", 0, 0, 0}, {"back", 1, 1, 0}, {"back", 0.5f, 1.0875f, 1e-6f},
                        {"breath", 0, 0.625f, 1e-6f}, {"breath", 0.25f, 1.0f, 1e-6f}, {"breath", 0.5f, 0.625f, 1e-6f},
                        {"breath", 0.75f, 0.25f, 1e-6f}, {"breath", 1, 0.625f, 1e-5f}, {"item0", 0, 0, 0},
                        {"item0", 60.0f / 510.0f, 0, 1e-6f}, {"item0", 1, 1, 0}, {"item3", 0.5f, item3_half, 1e-5f}}) {
    EXPECT_NEAR(value_of(c), c.value, c.tolerance) << c.curve << " at " << c.t;
  }
  // The overshoot's peak: about 1.0998 near t = 0.58.
  float peak = 0;
  float at = 0;
  // Steps of 0.001 are finer than the 0.002 allowed for the position of the peak.
  for (int i = 0; i <= 1000; ++i) {
    const float t = static_cast<float>(i) / 1000.0f;
    if (back_out(t) > peak) {
      peak = back_out(t);
      at = t;
    }
  }
  EXPECT_NEAR(peak, 1.0998f, 1e-4f);
  EXPECT_NEAR(at, 0.580f, 0.002f);
}

}  // namespace
}  // namespace Sorvanel::components::easing
