/*
 * Turns byte counts into the geometry of one half of the graph: fractions gives logarithmic
 * heights from 0 to 1, and outline lays such heights out as points around the middle line.
 */
#include "ui/views/flow_chart.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::views::flow_chart {

std::vector<float> fractions(std::span<const std::uint64_t> values, std::uint64_t scale) {
  // A scale of 0 is raised to 1, so the divisor is at least ln 2 and never 0.
  const double l = std::log(static_cast<double>(std::max<std::uint64_t>(scale, 1)) + 1);
  std::vector<float> out;
  out.reserve(values.size());
  for (const std::uint64_t v : values) {
    out.push_back(static_cast<float>(std::min(std::log(static_cast<double>(v) + 1) / l, 1.0)));
  }
  return out;
}

Outline outline(std::span<const float> values, float left, float top, float width, float height, int direction) {
  Outline out;
  const std::size_t n = values.size();
  if (n < 2 || std::none_of(values.begin(), values.end(), [](float v) { return v > 0; })) return out;
  const float mid = top + height / 2;
  const auto p = [&](std::size_t i) {
    // With height 36, a value of 1 ends 17 from the middle, one short of the edge.
    return Point{left + static_cast<float>(i) * width / static_cast<float>(n - 1),
                 mid + (height / 2 - 1) * static_cast<float>(direction) * values[i]};
  };
  const auto midpoint = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  out.lines_before = {Point{left, mid}, p(0), midpoint(p(0), p(1))};
  // Samples are control points, so the curve bends towards them; two values give no quads, only
  // straight lines.
  for (std::size_t i = 1; i + 1 < n; ++i) out.quads.emplace_back(p(i), midpoint(p(i), p(i + 1)));
  out.lines_after = {p(n - 1), Point{p(n - 1).x, mid}};
  return out;
}

}  // namespace Sorvanel::views::flow_chart
