// What the timeline draws from one query result: each series' value per
// bucket under the metric and the app selection, its colour and label, the
// totals per bucket and per series, the peak of the shown part and the rows
// of the hover card. Pure functions of the result, the selection and the
// palette; the page reads them on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/query/timeline.h"
#include "ui/load/data_check.h"
#include "ui/theme/theme.h"

namespace Sorvanel::views::timeline {

using sorvanel_core::query::AppGroup;
using sorvanel_core::query::timeline::Metric;
using sorvanel_core::query::timeline::Series;
using sorvanel_core::query::timeline::TimelineQuery;

// One applied chart result, shared read-only with the drawing code.
struct TimelineData {
  // At most 8 program groups by rank, then the folded rest without a group.
  std::vector<Series> series;
  TimelineQuery query;

  std::int64_t bucket_width() const {
    return (query.to - query.from) / static_cast<std::int64_t>(std::max<std::uint64_t>(query.buckets, 1));
  }
  // The buckets every series has a value for: the query's count, cut to the
  // shortest list of any series.
  std::size_t bucket_count() const;
};

// Which series the chart shows: with `only_selected` false `selected` lists
// the hidden series, with it true the shown ones. The folded series is the
// group none.
struct Selection {
  bool only_selected = false;
  std::set<std::optional<AppGroup>> selected;

  bool visible(const std::optional<AppGroup>& group) const { return selected.contains(group) == only_selected; }
  // Whether anything is filtered at all.
  bool active() const { return only_selected || !selected.empty(); }
  friend bool operator==(const Selection&, const Selection&) = default;
};

// The metric's value of a series at bucket i; 0 past the end of a list.
std::uint64_t metric_value(const Series& series, Metric metric, std::size_t i);
// The metric value, or 0 for a series the selection hides.
std::uint64_t visible_value(const Series& series, Metric metric, const Selection& selection, std::size_t i);
// Per bucket below `count`, the sum of every series' metric value (the
// selection does not apply).
std::vector<std::uint64_t> bucket_rows(const std::vector<Series>& series, Metric metric, std::size_t count);

// A program keeps its colour across queries and launches: its hue comes
// from a hash of its group text. The folded series is the muted text
// colour, faded.
theme::Hsla series_color(const std::optional<AppGroup>& group, const theme::Theme& theme);

struct Layer {
  theme::Hsla color;
  std::vector<std::uint64_t> values;
  friend bool operator==(const Layer&, const Layer&) = default;
};

// Visible values of buckets [first, last).
std::vector<std::uint64_t> layer_values(const Series& series, Metric metric, const Selection& selection,
                                        std::size_t first, std::size_t last);
// The chart's layers: every series' colour and visible values.
std::vector<Layer> series_colors(const TimelineData& data, Metric metric, const Selection& selection,
                                 const theme::Theme& theme);

struct SeriesLabel {
  std::string text;
  theme::Hsla color;
};
// "Other apps" for the folded series; a program's display name from its
// identity, or its group text when the identities do not know it.
std::string series_name(const std::optional<AppGroup>& group, const load::Identities& identities);
std::vector<SeriesLabel> series_labels(const TimelineData& data, const load::Identities& identities,
                                       const theme::Theme& theme);
// Each series' total over all buckets (the selection does not apply).
std::vector<std::uint64_t> bucket_sums(const TimelineData& data, Metric metric);
// Per bucket in [first, last), the sum of the layers' values.
std::vector<std::uint64_t> layer_totals(const std::vector<Layer>& layers, std::size_t first, std::size_t last);
// The largest visible bucket sum among buckets [first, last) that overlap
// `shown` (a < bucket end and bucket start < b), or `start` when larger or
// when none overlaps.
std::uint64_t visible_peak(const TimelineData& data, Metric metric, const Selection& selection, std::size_t first,
                           std::size_t last, std::pair<double, double> shown, std::uint64_t start);

struct HoverRow {
  std::string label;
  theme::Hsla color;
  std::uint64_t value = 0;
  friend bool operator==(const HoverRow&, const HoverRow&) = default;
};
// The visible series with a value at the bucket, in series order.
std::vector<HoverRow> hover_rows(const TimelineData& data, Metric metric, const Selection& selection,
                                 std::size_t bucket, const std::vector<SeriesLabel>& labels);

}  // namespace Sorvanel::views::timeline
