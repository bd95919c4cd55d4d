// The named timing curves of the window transitions: cubic Bézier curves
// from (0, 0) to (1, 1), as animation timing functions define them.
#pragma once

#include <string_view>

namespace sorvanel_fire::timing {

struct CubicBezier {
  double x1 = 0;
  double y1 = 0;
  double x2 = 1;
  double y2 = 1;

  // The eased progress for the time fraction `t` (clamped to 0..1).
  double at(double t) const;
};

// "linear", "easeIn", "easeOut", "easeInEaseOut" or "default"; any other
// name is taken as "linear".
CubicBezier named(std::string_view name);

}  // namespace sorvanel_fire::timing
