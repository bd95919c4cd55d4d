#include "fire/timing.h"

#include <algorithm>
#include <cmath>

namespace sorvanel_fire::timing {

namespace {

// One coordinate of the curve at parameter u, its end points at 0 and 1.
double bezier(double a, double b, double u) {
  const double v = 1 - u;
  return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
}

double bezier_slope(double a, double b, double u) {
  const double v = 1 - u;
  return 3 * v * v * a + 6 * v * u * (b - a) + 3 * u * u * (1 - b);
}

}  // namespace

double CubicBezier::at(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0 || t == 1) return t;
  // Find u with x(u) = t: Newton steps, then bisection if they stall.
  double u = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, u) - t;
    if (std::abs(error) < 1e-7) return bezier(y1, y2, u);
    const double slope = bezier_slope(x1, x2, u);
    if (std::abs(slope) < 1e-6) break;
    u = std::clamp(u - error / slope, 0.0, 1.0);
  }
  double low = 0;
  double high = 1;
  u = t;
  for (int i = 0; i < 60; ++i) {
    const double x = bezier(x1, x2, u);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? low : high) = u;
    u = (low + high) / 2;
  }
  return bezier(y1, y2, u);
}

CubicBezier named(std::string_view name) {
  if (name == "easeIn") return {0.42, 0, 1, 1};
  if (name == "easeOut") return {0, 0, 0.58, 1};
  if (name == "easeInEaseOut") return {0.42, 0, 0.58, 1};
  if (name == "default") return {0.25, 0.1, 0.25, 1};
  return {0, 0, 1, 1};
}

}  // namespace sorvanel_fire::timing
