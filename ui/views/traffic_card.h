// The traffic card of the detail pages and the chart it holds: the series
// and totals handed to the chart, the chart's column geometry on its
// logarithmic scale, where the hover callout opens and what it says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/query/report.h"
#include "ui/theme/theme.h"

namespace Sorvanel::views::traffic_card {

using sorvanel_core::event::Timestamp;

struct Series {
  std::vector<std::uint64_t> download;
  std::vector<std::uint64_t> upload;
};

// A whole report's traffic: bucket by bucket the sum of every scope's bytes
// in, and of every scope's bytes out, over the buckets that every series
// has (never reading past the end of a shorter one).
Series report_series(const sorvanel_core::report::AppReport& report);
// One destination group's bytes in and out, cut to the shorter list.
Series group_series(const sorvanel_core::report::DestinationGroup& group);

// What the card shows beside its chart.
struct Card {
  std::uint64_t download_total = 0;
  std::uint64_t upload_total = 0;
  // (end - start) / download buckets in ms; 0 without buckets.
  std::int64_t bucket_ms = 0;
  // The download bars and arrow; the upload colour is its tint over the card.
  theme::Hsla accent;
};
Card card(const Series& series, Timestamp start, Timestamp end, bool dark);

// The bar colour: hsla(0.58, 0.70, 0.62) dark, 0.52 light.
theme::Hsla accent(bool dark);

}  // namespace Sorvanel::views::traffic_card

namespace Sorvanel::components::traffic_chart {

// One bucket's column: its height and the upload part on top; the rest is
// the download part (drawn in the empty colour when the bucket is empty).
struct Column {
  float height = 0;
  float upload = 0;
  float download = 0;
  bool empty = true;

  friend bool operator==(const Column&, const Column&) = default;
};

// The columns of the buckets both lists have: ln(total + 1) / ln(max + 1)
// of `height`, at least 3 px with traffic and 2 px without; each of two
// non-zero parts gets at least min(h / 2, 3) px.
std::vector<Column> columns(std::span<const std::uint64_t> download, std::span<const std::uint64_t> upload,
                            float height);

// Where the callout of bucket i of n opens: 0 to the right of the cell's
// centre (near the left edge), 2 to its left (near the right edge), 1
// centred.
int callout_alignment(std::size_t index, std::size_t buckets);

}  // namespace Sorvanel::components::traffic_chart

namespace Sorvanel::views::traffic_card {

// The callout of bucket i: the clock time of its start (the date for
// buckets of a day or more), "↓ {}" and "↑ {}".
std::array<std::string, 3> hover_lines(const Series& series, Timestamp start, std::int64_t bucket_ms, Timestamp now,
                                       std::size_t index);

}  // namespace Sorvanel::views::traffic_card
