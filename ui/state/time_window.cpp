/*
 * Holds each window's texts, span and bucket count in one table indexed by the enum, and computes
 * the time range a window covers: Week and Month end at the next local midnight, the others at the
 * next bucket edge.
 */
#include "ui/state/time_window.h"

#include <array>

#include "core/localtime.h"

namespace Sorvanel::state {

namespace {

struct Row {
  std::string_view text;
  std::string_view label;
  std::int64_t span;
  std::uint64_t buckets;
};

constexpr std::array<Row, kTimeWindows> kRows = {{
    {"Live", "Last minute", 60'000, 60},
    {"15m", "Last 15 minutes", 900'000, 60},
    {"1h", "Last hour", 3'600'000, 60},
    {"24h", "Last 24 hours", 86'400'000, 24},
    {"7d", "Last 7 days", 604'800'000, 7},
    {"30d", "Last 30 days", 2'592'000'000, 30},
}};

const Row& row(TimeWindow w) { return kRows[static_cast<std::size_t>(w)]; }

std::int64_t offset(std::int64_t t) { return sorvanel_core::local_time::utc_offset_ms({t}); }

}  // namespace

std::string_view short_text(TimeWindow w) { return row(w).text; }

std::optional<TimeWindow> from_short_text(std::string_view text) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].text == text) return static_cast<TimeWindow>(i);
  }
  return std::nullopt;
}

std::string_view label(TimeWindow w) { return row(w).label; }
std::int64_t span_ms(TimeWindow w) { return row(w).span; }
std::uint64_t bucket_count(TimeWindow w) { return row(w).buckets; }

TimeRange range(TimeWindow w, sorvanel_core::event::Timestamp now) {
  const Row& r = row(w);
  if (w == TimeWindow::Week || w == TimeWindow::Month) {
    const std::int64_t end = sorvanel_core::local_time::next_midnight(now).ms;
    // Steps back in local wall time so that the start falls on a midnight too, with the offset
    // looked up again near the start. With +1 h at the start and +2 h at the end, a Week runs 167
    // hours, not 168.
    const std::int64_t start_wall = end + offset(end) - r.span;
    const std::int64_t guess = start_wall - offset(end);
    const std::int64_t start = start_wall - offset(guess);
    return {start, end, r.buckets};
  }
  const std::int64_t width = r.span / static_cast<std::int64_t>(r.buckets);
  // The end lies after now even on an edge: in the 1h row the width is 60'000 ms, so now at
  // 120'000 gives 180'000.
  const std::int64_t end = width * (now.ms / width) + width;
  return {end - r.span, end, r.buckets};
}

}  // namespace Sorvanel::state
