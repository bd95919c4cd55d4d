/*
 * Works out the chart's shapes without keeping state: levels scales bucket counts to heights, area
 * bends them into a closed path on one side of the centre, and midline and halves line up with it
 * when given the same bounds.
 */
#include "ui/components/chart_outline.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components::mirror_chart {

float fill_strength(bool dark) { return dark ? 0.55f : 0.75f; }

std::vector<float> levels(const std::vector<std::uint64_t>& buckets, std::uint64_t max) {
  const double scale = std::log(static_cast<double>(max > 1 ? max : 1) + 1.0);
  std::vector<float> out;
  out.reserve(buckets.size());
  for (std::uint64_t v : buckets) {
    // Adding 1 keeps the logarithm defined for an empty bucket: with a maximum of 999, a bucket of
    // 9 gives ln 10 / ln 1000, a third.
    out.push_back(std::min(static_cast<float>(std::log(static_cast<double>(v) + 1.0) / scale), 1.0f));
  }
  return out;
}

canvas::Rect midline(const canvas::Rect& b) { return {b.x, b.y + b.h / 2 - 0.5f, b.w, 1}; }

std::vector<symbols::PathStep> area(const std::vector<float>& levels, const canvas::Rect& b, bool upwards) {
  using Op = symbols::PathStep::Op;
  const std::size_t n = levels.size();
  if (n < 2 || std::all_of(levels.begin(), levels.end(), [](float l) { return l == 0; })) return {};
  const float centre = b.y + b.h / 2;
  // One pixel stays free at the outer edge: with y 0 and height 36, a full level lies at 1 upwards
  // and at 35 downwards.
  const float reach = (b.h / 2 - 1) * (upwards ? 1.0f : -1.0f);
  std::vector<symbols::Point> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = {b.x + static_cast<float>(i) * b.w / static_cast<float>(n - 1), centre - reach * levels[i]};
  }
  std::vector<symbols::PathStep> path;
  path.push_back({Op::Move, {b.x, centre}, {}});
  path.push_back({Op::Line, points[0], {}});
  path.push_back({Op::Line, {(points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2}, {}});
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const symbols::Point middle{(points[i].x + points[i + 1].x) / 2, (points[i].y + points[i + 1].y) / 2};
    // The sample is the control point, so the curve bends towards it and joins the next one
    // without a kink.
    path.push_back({Op::Quad, middle, points[i]});
  }
  path.push_back({Op::Line, points[n - 1], {}});
  path.push_back({Op::Line, {b.x + b.w, centre}, {}});
  path.push_back({Op::Close, {}, {}});
  return path;
}

std::array<HalfFill, 2> halves(const canvas::Rect& b) {
  const float half = b.w / 2;
  return {{{{b.x, b.y, half, b.h}, b.x, b.x + 0.12f * b.w},
           {{b.x + half, b.y, half, b.h}, b.x + b.w, b.x + b.w - 0.12f * b.w}}};
}

}  // namespace Sorvanel::components::mirror_chart
