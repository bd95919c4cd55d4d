// The time arithmetic of the timeline: the range of a preset window, the
// rules that keep a selected range at least 5 minutes long and within the
// last 30 days, the bucket width and bounds of a query, and the span and
// view of the overview strip. Pure functions: no state, no database, no UI.
// Times are milliseconds since 1970; "local" means the C library's time zone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/event.h"
#include "ui/state/time_window.h"

namespace Sorvanel::timeline {

using sorvanel_core::event::Timestamp;

inline constexpr std::int64_t MIN_RANGE_MS = 300'000;
inline constexpr std::int64_t HISTORY_MS = 2'592'000'000;  // 30 days
inline constexpr std::int64_t HOUR_MS = 3'600'000;

inline constexpr std::array<std::int64_t, 14> BUCKET_SIZES = {
    10'000,    30'000,    60'000,     120'000,    300'000,    600'000,    900'000,
    1'800'000, 3'600'000, 7'200'000, 10'800'000, 21'600'000, 43'200'000, 86'400'000};

inline constexpr std::array<std::int64_t, 17> OVERVIEW_SPANS = {
    3'600'000,   7'200'000,   10'800'000,  14'400'000,  21'600'000,    32'400'000,    43'200'000,    64'800'000,
    86'400'000,  129'600'000, 172'800'000, 259'200'000, 432'000'000,   604'800'000,   864'000'000,   1'296'000'000,
    1'728'000'000};

// Which edge a widened short range keeps.
enum class RangeAnchor : std::uint8_t { Start = 0, End = 1, Centre = 2 };

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// A view of the overview strip, in (fractional) milliseconds.
struct View {
  double lo = 0;
  double hi = 0;
  friend bool operator==(const View&, const View&) = default;
};

struct BucketPlan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t count = 0;
  std::int64_t width() const { return count > 0 ? (end - start) / count : 0; }
  friend bool operator==(const BucketPlan&, const BucketPlan&) = default;
};

// Live to 24h end at the first step boundary after now; 7d and 30d at the
// next local midnight.
Range window_range(state::TimeWindow window, Timestamp now);

// At least 5 minutes (widened about its anchor), centre moved into
// [next local midnight - 30 days, now].
Range normalise_range(Range range, RangeAnchor anchor, Timestamp now);

// A gesture's range: 5 minutes to 30 days long, its centre within half a
// span past now or before the 30-day limit.
Range limit_range(double start, double end, Timestamp now);

// The bucket width nearest `wanted` buckets (kept from `previous` across
// small zooms; at least an hour for ranges reaching back over 3 days), the
// range widened by `margin` of its span and aligned to whole widths in
// local time.
BucketPlan plan_buckets(std::int64_t from, std::int64_t to, Timestamp now, std::optional<std::int64_t> previous,
                        double wanted, double margin);

// The span the overview strip queries for a view: the first span length at
// least three views long, about the view's centre, within the history, on
// a whole hour.
Range overview_span_for(Timestamp now, View view);
// Whether a loaded overview span still serves a view.
bool overview_span_keeps(Range span, View view, Timestamp now);
// The overview view that keeps `range` between 20 % and 70 % of it and at
// least 10 % of it away from either edge.
View fit_overview_view(Range range, View view);

}  // namespace Sorvanel::timeline
