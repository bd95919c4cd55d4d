// The small mirrored activity graph of a list row: bytes received per
// bucket as a smooth shape above the middle line, bytes sent below it, on
// a logarithmic scale shared by all rows of the list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Sorvanel::views::flow_chart {

inline constexpr float kHeight = 36;

// ln(v + 1) / ln(max(scale, 1) + 1), at most 1.
std::vector<float> fractions(std::span<const std::uint64_t> values, std::uint64_t scale);

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One half's outline: start, the line to the first sample, quadratic
// segments (control, end) through the midpoints between samples, the line
// to the last sample and back to the middle line. Empty when there are
// fewer than two values or none above 0.
struct Outline {
  std::vector<Point> lines_before;            // from the middle line to the first midpoint
  std::vector<std::pair<Point, Point>> quads;  // (control, end)
  std::vector<Point> lines_after;             // to the last sample, then down to the middle
  bool empty() const { return lines_before.empty(); }
};
// `direction` -1 draws upwards, +1 downwards.
Outline outline(std::span<const float> values, float left, float top, float width, float height, int direction);

// The fill's opacity by appearance.
inline float fill_opacity(bool dark) { return dark ? 0.55f : 0.75f; }

}  // namespace Sorvanel::views::flow_chart
