// The mirrored activity chart of the list rows: download as a smooth area
// above a thin midline, upload mirrored below it, on a logarithmic scale so
// that small and large traffic show side by side.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ui/components/canvas.h"
#include "ui/components/symbols.h"

namespace Sorvanel::components::mirror_chart {

inline constexpr float kHeight = 36;
inline constexpr float kMidlineAlpha = 0.12f;

// How strongly the areas are filled: lighter in the dark appearance.
float fill_strength(bool dark);

// Each bucket's level, min(ln(v + 1) / ln(m + 1), 1), with m the maximum
// (taken as 1 when it is 0 or 1, so the scale is never 0).
std::vector<float> levels(const std::vector<std::uint64_t>& buckets, std::uint64_t max);

// The midline, 1 px high across the bounds' vertical centre.
canvas::Rect midline(const canvas::Rect& bounds);

// The outline of one area: from the midline to the first sample and on to
// the midpoint of the first two, quadratic curves through the midpoints
// between samples, to the last sample and back down to the midline. Empty when there are fewer than two levels or all
// are 0. `upwards` for download.
std::vector<symbols::PathStep> area(const std::vector<float>& levels, const canvas::Rect& bounds, bool upwards);

// The fill of one half of an area: a gradient from the outer edge (alpha 0)
// to 12 % of the whole width in (the fill strength), flat after.
struct HalfFill {
  canvas::Rect clip;
  float from_x = 0;  // where the gradient is transparent
  float to_x = 0;    // where it reaches the fill strength
};
std::array<HalfFill, 2> halves(const canvas::Rect& bounds);

}  // namespace Sorvanel::components::mirror_chart
