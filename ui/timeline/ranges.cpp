/*
 * Computes time ranges in whole milliseconds for the chart's presets, its gestures, its queries
 * and the overview strip. Lengths are settled first and positions second, so moving a range back
 * within its limits does not change its length. The history limit and the overview's right end
 * both hang on the next local midnight, so they stay put through the day and jump at midnight.
 * Clamps whose bounds could cross lower the first bound with std::min, since std::clamp needs them
 * in order.
 */
#include "ui/timeline/ranges.h"

#include <algorithm>
#include <cmath>

#include "core/localtime.h"

namespace Sorvanel::timeline {

namespace {

namespace local_time = sorvanel_core::local_time;

constexpr std::int64_t kThreeDaysMs = 259'200'000;

std::int64_t history_start(Timestamp now) { return local_time::next_midnight(now).ms - HISTORY_MS; }

// C++ division truncates toward zero, which would round negative times up. For -7 / 2 it gives -3
// with a remainder and differing signs, so q drops to -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

}  // namespace

Range window_range(state::TimeWindow window, Timestamp now) {
  const std::int64_t length = state::span_ms(window);
  std::int64_t end = 0;
  switch (window) {
    case state::TimeWindow::Live:
    case state::TimeWindow::FifteenMinutes:
    case state::TimeWindow::Hour: {
      const std::int64_t step = length / 60;
      // The end lies strictly after now, even when now is exactly on a step. With a length of
      // 3'600'000 the step is 60'000: now = 90'000 gives 120'000, and now = 120'000 gives 180'000.
      end = step * (now.ms / step) + step;
      break;
    }
    case state::TimeWindow::Day: {
      const std::int64_t step = length / 24;
      end = step * (now.ms / step) + step;
      break;
    }
    case state::TimeWindow::Week:
    case state::TimeWindow::Month:
      end = local_time::next_midnight(now).ms;
      break;
  }
  return {end - length, end};
}

// A reversed range counts as too short and is widened too. For 0 to 60'000 with anchor End the
// start becomes -240'000. The shift into the history then moves both edges equally, so the
// anchored edge can still move, and a range centred on now reaches half its length into the
// future.
Range normalise_range(Range range, RangeAnchor anchor, Timestamp now) {
  Range r = range;
  if (r.end - r.start < MIN_RANGE_MS) {
    switch (anchor) {
      case RangeAnchor::Start:
        r.end = r.start + MIN_RANGE_MS;
        break;
      case RangeAnchor::End:
        r.start = r.end - MIN_RANGE_MS;
        break;
      case RangeAnchor::Centre: {
        const std::int64_t m = (r.start + r.end) / 2;
        r = {m - MIN_RANGE_MS / 2, m + MIN_RANGE_MS / 2};
        break;
      }
    }
  }
  const std::int64_t c = (r.start + r.end) / 2;
  const std::int64_t clamped = std::clamp(c, std::min(history_start(now), now.ms), now.ms);
  return {r.start + (clamped - c), r.end + (clamped - c)};
}

Range limit_range(double start, double end, Timestamp now) {
  double span = std::clamp(end - start, static_cast<double>(MIN_RANGE_MS), static_cast<double>(HISTORY_MS));
  span = std::round(span);
  const double half = span / 2;
  // Half a span of slack on both sides lets a gesture push the range until it just touches now or
  // the history's start: a one-hour range may begin exactly at now.
  const double lower = static_cast<double>(history_start(now)) - half;
  const double upper = static_cast<double>(now.ms) + half;
  const double c = std::clamp((start + end) / 2, std::min(lower, upper), upper);
  // Rounding the start alone and adding the whole span keeps the length exact; rounding both edges
  // separately could change it by a millisecond as the range moves.
  const auto s = static_cast<std::int64_t>(std::round(c - half));
  return {s, s + static_cast<std::int64_t>(span)};
}

BucketPlan plan_buckets(std::int64_t from, std::int64_t to, Timestamp now, std::optional<std::int64_t> previous,
                        double wanted, double margin) {
  const double span = static_cast<double>(std::max<std::int64_t>(to - from, 1));
  const double ideal = span / (std::isnan(wanted) ? 1.0 : std::max(wanted, 1.0));
  std::int64_t best = BUCKET_SIZES[0];
  for (std::size_t i = 1; i < BUCKET_SIZES.size(); ++i) {
    const auto size = static_cast<double>(BUCKET_SIZES[i]);
    // Distance is measured in logarithms, so the ratio decides and not the difference: an ideal of
    // 40'000 picks 30'000 over 60'000, while 45'000 picks 60'000. A tie keeps the smaller size.
    if (std::abs(std::log(static_cast<double>(best) / ideal)) > std::abs(std::log(size / ideal))) {
      best = BUCKET_SIZES[i];
    }
  }
  if (previous && std::ranges::find(BUCKET_SIZES, *previous) != BUCKET_SIZES.end()) {
    const double ratio = ideal / static_cast<double>(*previous);
    // Holding the previous width stops the buckets flipping between two sizes near the switching
    // point. A previous 60'000 stays for ideals from 30'000 to 114'000.
    if (ratio >= 0.5 && ratio <= 1.9) best = *previous;
  }
  const std::int64_t offset = local_time::utc_offset_ms({from});
  const auto m = static_cast<std::int64_t>(margin * span);
  // The hour minimum comes after the previous width is considered and so overrides it. The test
  // includes the margin, so a range starting just inside three days can already get hourly
  // buckets.
  const std::int64_t width = from - m < now.ms - kThreeDaysMs ? std::max(best, HOUR_MS) : best;
  const std::int64_t start = floor_div(from - m + offset, width) * width - offset;
  // Both bounds use the offset taken at `from`; it cancels in end - start, which therefore stays a
  // whole number of widths.
  const std::int64_t end = ceil_div(to + m + offset, width) * width - offset;
  return {start, end, std::max<std::int64_t>((end - start) / width, 1)};
}

// The sizes ascend, so the first match is the shortest that fits: a two-hour view needs six hours
// and gets 21'600'000. Views needing more than the longest entry get the full 30 days.
Range overview_span_for(Timestamp now, View view) {
  const double need = 3 * (view.hi - view.lo);
  std::int64_t length = HISTORY_MS;
  for (std::int64_t candidate : OVERVIEW_SPANS) {
    if (static_cast<double>(candidate) >= need) {
      length = candidate;
      break;
    }
  }
  std::int64_t s = static_cast<std::int64_t>((view.lo + view.hi) / 2) - length / 2;
  const std::int64_t midnight = local_time::next_midnight(now).ms;
  s = std::clamp(s, std::min(midnight - HISTORY_MS, midnight - length), midnight - length);
  s = (s / HOUR_MS) * HOUR_MS;
  return {s, s + length};
}

bool overview_span_keeps(Range span, View view, Timestamp now) {
  const std::int64_t midnight = local_time::next_midnight(now).ms;
  const auto limit = static_cast<double>(midnight - HISTORY_MS);
  // Parts of the view beyond the history or the next midnight are ignored, because a span chosen
  // for it is not meant to reach there.
  if (std::max(view.lo, limit) < static_cast<double>(span.start)) return false;
  if (std::min(view.hi, static_cast<double>(midnight)) > static_cast<double>(span.end)) return false;
  if (span.end - span.start >= HISTORY_MS) return true;
  const double ratio = static_cast<double>(span.end - span.start) / std::max(view.hi - view.lo, 1.0);
  // New spans aim for at least three views, so this band leaves room to zoom both ways before a
  // reload. A six-hour span serves views from one hour to three hours twenty minutes.
  return ratio >= 1.8 && ratio <= 6;
}

View fit_overview_view(Range range, View view) {
  const double w = std::max(static_cast<double>(range.end - range.start), 1.0);
  const double width = std::min(std::max(view.hi - view.lo, w / 0.7), w / 0.2);
  double lo = (view.lo + view.hi) / 2 - width / 2;
  double hi = lo + width;
  const double margin = 0.1 * width;
  // The two shifts cannot undo one another: the range takes at most 70 % of the width, so placing
  // it 10 % from the right edge leaves at least 20 % on the left.
  if (static_cast<double>(range.start) - lo < margin) {
    lo = static_cast<double>(range.start) - margin;
    hi = lo + width;
  }
  if (hi - static_cast<double>(range.end) < margin) {
    hi = static_cast<double>(range.end) + margin;
    lo = hi - width;
  }
  return {lo, hi};
}

}  // namespace Sorvanel::timeline
