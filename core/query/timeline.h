// Traffic as time series: the stacked per-program timeline with its top
// programs and one folded rest, the per-program download and upload series,
// and the fixed-slot rate of the live view.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/query/app_group.h"

namespace sorvanel_core::query {

namespace timeline {

// What the timeline ranks its programs by.
enum class Metric : std::uint8_t {
  Total = 0,
  Download = 1,
  Upload = 2,
  Connections = 3,
};

// The column expression a metric sums.
std::string_view metric_sql(Metric metric);

struct TimelineQuery {
  // Only this program's rows count, when present.
  std::optional<AppGroup> app = std::nullopt;
  // Both inclusive, milliseconds since 1970.
  std::int64_t from = 0;
  std::int64_t to = 0;
  // 0 counts as 1.
  std::uint64_t buckets = 1;
  // How many programs keep a series of their own; the rest is folded.
  std::int64_t top = 0;
  Metric metric = Metric::Total;

  friend bool operator==(const TimelineQuery&, const TimelineQuery&) = default;
};

// One row of the stacked chart; every list has one entry per bucket.
struct Series {
  // None for the folded rest.
  std::optional<AppGroup> app = std::nullopt;
  std::vector<std::uint64_t> bytes_in;
  std::vector<std::uint64_t> bytes_out;
  std::vector<std::uint64_t> flows;

  // What the chart draws at bucket i.
  std::uint64_t value(Metric metric, std::size_t i) const;

  friend bool operator==(const Series&, const Series&) = default;
};

struct Timeline {
  // By rank; the folded rest, if any, last.
  std::vector<Series> series;
  // The request as the caller made it (buckets not raised to 1).
  TimelineQuery query;
};

}  // namespace timeline

// One program's traffic in a window, one entry per bucket.
struct AppTraffic {
  AppGroup group;
  std::vector<std::uint64_t> bytes_in_by_bucket;
  std::vector<std::uint64_t> bytes_out_by_bucket;

  // The sums of the lists.
  std::uint64_t bytes_in() const;
  std::uint64_t bytes_out() const;

  friend bool operator==(const AppTraffic&, const AppTraffic&) = default;
};

// The bytes of one slot of the live rate.
struct RateSlot {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const RateSlot&, const RateSlot&) = default;
};

}  // namespace sorvanel_core::query
