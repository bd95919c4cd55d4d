/*
 * Turns one query result into the numbers, colours and labels for drawing a stacked timeline.
 * metric_value reads one bucket of one series and visible_value puts the app selection on top; the
 * layers, the peak and the hover rows are built from the latter, while bucket_rows and bucket_sums
 * go to the former and so count hidden series too. Lists made from data.series keep its order,
 * which lets a colour, a label and a total be matched by index alone. The functions hold no state
 * between calls.
 */
#include "ui/timeline/series.h"

#include <algorithm>

#include "core/event.h"

namespace Sorvanel::views::timeline {

namespace {

std::uint64_t at(const std::vector<std::uint64_t>& values, std::size_t i) {
  return i < values.size() ? values[i] : 0;
}

}  // namespace

std::size_t TimelineData::bucket_count() const {
  // Starting from the query's count means a result without series still reports that count, not 0.
  // With 96 buckets asked for and lists of 96, 95 and 96 values the answer is 95.
  std::size_t count = static_cast<std::size_t>(query.buckets);
  for (const Series& s : series) {
    count = std::min({count, s.bytes_in.size(), s.bytes_out.size(), s.flows.size()});
  }
  return count;
}

std::uint64_t metric_value(const Series& series, Metric metric, std::size_t i) {
  switch (metric) {
    case Metric::Download: return at(series.bytes_in, i);
    case Metric::Upload: return at(series.bytes_out, i);
    case Metric::Connections: return at(series.flows, i);
    // Total leaves the switch for the sum below, which adds the two byte counts and leaves the
    // flows out.
    case Metric::Total: break;
  }
  return at(series.bytes_in, i) + at(series.bytes_out, i);
}

std::uint64_t visible_value(const Series& series, Metric metric, const Selection& selection, std::size_t i) {
  return selection.visible(series.app) ? metric_value(series, metric, i) : 0;
}

std::vector<std::uint64_t> bucket_rows(const std::vector<Series>& series, Metric metric, std::size_t count) {
  std::vector<std::uint64_t> rows(count, 0);
  for (const Series& s : series) {
    for (std::size_t i = 0; i < count; ++i) rows[i] += metric_value(s, metric, i);
  }
  return rows;
}

theme::Hsla series_color(const std::optional<AppGroup>& group, const theme::Theme& theme) {
  if (!group) return theme.text_muted.at(0.4f);
  // 32-bit FNV-1a over the bytes of the text; the unsigned multiplication wraps by design. The
  // cast to unsigned char matters: where char is signed, a byte above 127 would be sign-extended,
  // change the hash and give the program another colour.
  std::uint32_t h = 2166136261u;
  for (char c : group->text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // An empty text gets hue 61, the same as 2166136261 % 360, so this branch agrees with the hash
  // of no bytes. The hue does not depend on the theme; the next line varies only saturation and
  // lightness.
  const float hue = group->text.empty() ? 61.0f / 360.0f : static_cast<float>(h % 360) / 360.0f;
  const theme::Hsla colour = theme.dark ? theme::Hsla{hue, 0.62f, 0.64f, 1.0f} : theme::Hsla{hue, 0.66f, 0.49f, 1.0f};
  return colour.at(0.92f);
}

std::vector<std::uint64_t> layer_values(const Series& series, Metric metric, const Selection& selection,
                                        std::size_t first, std::size_t last) {
  std::vector<std::uint64_t> values;
  // The sizes are unsigned, so last - first would wrap to a huge reservation when last lies below
  // first. The loop below then adds nothing.
  values.reserve(last > first ? last - first : 0);
  for (std::size_t i = first; i < last; ++i) values.push_back(visible_value(series, metric, selection, i));
  return values;
}

std::vector<Layer> series_colors(const TimelineData& data, Metric metric, const Selection& selection,
                                 const theme::Theme& theme) {
  std::vector<Layer> layers;
  const std::size_t count = data.bucket_count();
  for (const Series& s : data.series) {
    // A hidden series still gets a layer, filled with zeros, so layer k stays series k whatever
    // the selection is.
    layers.push_back({series_color(s.app, theme), layer_values(s, metric, selection, 0, count)});
  }
  return layers;
}

std::string series_name(const std::optional<AppGroup>& group, const load::Identities& identities) {
  if (!group) return "Other apps";
  const auto found = identities.find(*group);
  if (found == identities.end()) return group->text;
  const auto& id = found->second;
  return sorvanel_core::event::AppKey{id.team_id, id.signing_id, id.path}.display_name();
}

std::vector<SeriesLabel> series_labels(const TimelineData& data, const load::Identities& identities,
                                       const theme::Theme& theme) {
  std::vector<SeriesLabel> labels;
  for (const Series& s : data.series) labels.push_back({series_name(s.app, identities), series_color(s.app, theme)});
  return labels;
}

std::vector<std::uint64_t> bucket_sums(const TimelineData& data, Metric metric) {
  std::vector<std::uint64_t> sums;
  const std::size_t count = data.bucket_count();
  for (const Series& s : data.series) {
    std::uint64_t sum = 0;
    // Stops at the shared bucket count, so values past the shortest list are not in the total.
    for (std::size_t i = 0; i < count; ++i) sum += metric_value(s, metric, i);
    sums.push_back(sum);
  }
  return sums;
}

std::vector<std::uint64_t> layer_totals(const std::vector<Layer>& layers, std::size_t first, std::size_t last) {
  std::vector<std::uint64_t> totals;
  for (std::size_t i = first; i < last; ++i) {
    std::uint64_t sum = 0;
    // Reads through at(), so a layer shorter than `last` adds 0 there.
    for (const Layer& layer : layers) sum += at(layer.values, i);
    totals.push_back(sum);
  }
  return totals;
}

std::uint64_t visible_peak(const TimelineData& data, Metric metric, const Selection& selection, std::size_t first,
                           std::size_t last, std::pair<double, double> shown, std::uint64_t start) {
  const std::int64_t w = data.bucket_width();
  std::uint64_t peak = start;
  for (std::size_t i = first; i < last; ++i) {
    const auto lo = static_cast<double>(data.query.from + static_cast<std::int64_t>(i) * w);
    const auto hi = static_cast<double>(data.query.from + static_cast<std::int64_t>(i + 1) * w);
    // Both comparisons are strict, so a bucket that only touches the span does not count. With
    // from 0, width 10 and shown 10 to 20, bucket 0 ends at 10 and bucket 2 starts at 20; only
    // bucket 1 is summed.
    if (!(shown.first < hi && lo < shown.second)) continue;
    std::uint64_t sum = 0;
    for (const Series& s : data.series) sum += visible_value(s, metric, selection, i);
    peak = std::max(peak, sum);
  }
  return peak;
}

std::vector<HoverRow> hover_rows(const TimelineData& data, Metric metric, const Selection& selection,
                                 std::size_t bucket, const std::vector<SeriesLabel>& labels) {
  std::vector<HoverRow> rows;
  // Labels are paired with series by position, so they must come from the same result; the second
  // bound guards against a shorter label list. A zero drops both hidden series and those without
  // traffic.
  for (std::size_t k = 0; k < data.series.size() && k < labels.size(); ++k) {
    const std::uint64_t value = visible_value(data.series[k], metric, selection, bucket);
    if (value != 0) rows.push_back({labels[k].text, labels[k].color, value});
  }
  return rows;
}

}  // namespace Sorvanel::views::timeline
