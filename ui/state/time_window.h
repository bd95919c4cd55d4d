// The period a page covers: its code, texts, bucket count and the time
// range it stands for at a given moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/event.h"

namespace Sorvanel::state {

// One byte, 0 to 5; the code is what the page cache and the window tabs keep.
enum class TimeWindow : std::uint8_t { Live = 0, FifteenMinutes = 1, Hour = 2, Day = 3, Week = 4, Month = 5 };

inline constexpr std::size_t kTimeWindows = 6;

// "Live", "15m", "1h", "24h", "7d", "30d": the window state file and the tabs.
std::string_view short_text(TimeWindow w);
std::optional<TimeWindow> from_short_text(std::string_view text);
// "Last minute" to "Last 30 days".
std::string_view label(TimeWindow w);
std::int64_t span_ms(TimeWindow w);
std::uint64_t bucket_count(TimeWindow w);

struct TimeRange {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::uint64_t buckets = 0;

  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// The range of the window at `now`. Live to 24h end at the end of the
// bucket that holds now, buckets aligned to multiples of their width from
// 1970 (UTC). 7d and 30d end at the next local midnight and start at the
// local midnight 7 or 30 days before it, each day found with the UTC offset
// in force on it, so a change to or from summer time inside the range does
// not move its start off midnight (the range is then an hour shorter or
// longer than its nominal span).
TimeRange range(TimeWindow w, sorvanel_core::event::Timestamp now);

}  // namespace Sorvanel::state
