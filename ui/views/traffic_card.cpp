/*
 * Turns per-bucket byte counts into what a traffic card and its chart show. A report or a
 * destination group is first reduced to a Series of two equally long lists, which then supply the
 * totals, the hover text and the two inputs of the column layout. The bucket width worked out with
 * the totals is what turns a bucket index back into a time. Nothing is kept between calls.
 */
#include "ui/views/traffic_card.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/localtime.h"
#include "ui/format/format.h"

namespace Sorvanel::views::traffic_card {

Series report_series(const sorvanel_core::report::AppReport& report) {
  std::size_t n = report.scope_bytes_in[0].size();
  // One empty list in any scope brings n down to 0, and the result is then empty.
  for (std::size_t s = 0; s < sorvanel_core::report::kScopeCount; ++s)
    n = std::min({n, report.scope_bytes_in[s].size(), report.scope_bytes_out[s].size()});
  Series series{std::vector<std::uint64_t>(n, 0), std::vector<std::uint64_t>(n, 0)};
  for (std::size_t s = 0; s < sorvanel_core::report::kScopeCount; ++s)
    for (std::size_t i = 0; i < n; ++i) {
      series.download[i] += report.scope_bytes_in[s][i];
      series.upload[i] += report.scope_bytes_out[s][i];
    }
  return series;
}

Series group_series(const sorvanel_core::report::DestinationGroup& group) {
  const std::size_t n = std::min(group.bytes_in_by_bucket.size(), group.bytes_out_by_bucket.size());
  return {{group.bytes_in_by_bucket.begin(), group.bytes_in_by_bucket.begin() + static_cast<std::ptrdiff_t>(n)},
          {group.bytes_out_by_bucket.begin(), group.bytes_out_by_bucket.begin() + static_cast<std::ptrdiff_t>(n)}};
}

theme::Hsla accent(bool dark) { return {0.58f, 0.70f, dark ? 0.62f : 0.52f, 1.0f}; }

Card card(const Series& series, Timestamp start, Timestamp end, bool dark) {
  Card c;
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
  c.download_total = std::accumulate(series.download.begin(), series.download.end(), std::uint64_t{0});
  c.upload_total = std::accumulate(series.upload.begin(), series.upload.end(), std::uint64_t{0});
  // Guards the division. The quotient is cut to whole milliseconds: 1000 ms over 3 buckets gives
  // 333.
  if (!series.download.empty())
    c.bucket_ms = (end.ms - start.ms) / static_cast<std::int64_t>(series.download.size());
  c.accent = accent(dark);
  return c;
}

std::array<std::string, 3> hover_lines(const Series& series, Timestamp start, std::int64_t bucket_ms, Timestamp now,
                                       std::size_t index) {
  const Timestamp t{start.ms + static_cast<std::int64_t>(index) * bucket_ms};
  constexpr std::int64_t kDay = 86'400'000;
  std::string when = bucket_ms < kDay ? sorvanel_core::local_time::clock(t, now) : sorvanel_core::local_time::date(t, now);
  // An index past the end reads as 0 bytes.
  const std::uint64_t in = index < series.download.size() ? series.download[index] : 0;
  const std::uint64_t out = index < series.upload.size() ? series.upload[index] : 0;
  return {std::move(when), "↓ " + format::bytes(in), "↑ " + format::bytes(out)};
}

}  // namespace Sorvanel::views::traffic_card

namespace Sorvanel::components::traffic_chart {

std::vector<Column> columns(std::span<const std::uint64_t> download, std::span<const std::uint64_t> upload,
                            float height) {
  const std::size_t n = std::min(download.size(), upload.size());
  // Starting at 1 keeps log_max at ln 2 or more, so the division below is never by zero.
  std::uint64_t max = 1;
  for (std::size_t i = 0; i < n; ++i) max = std::max(max, download[i] + upload[i]);
  const float log_max = std::log(static_cast<float>(max) + 1.0f);
  std::vector<Column> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t total = download[i] + upload[i];
    Column c;
    if (total == 0) {
      c.height = 2;
      c.download = 2;
      out.push_back(c);
      continue;
    }
    c.empty = false;
    // With a maximum of 999,999 bytes, a bucket of 999 gets ln(1000) / ln(1000000) = 0.5 of the
    // height.
    const float f = std::min(std::log(static_cast<float>(total) + 1.0f) / log_max, 1.0f);
    c.height = std::max(f * height, 3.0f);
    if (upload[i] == 0) {
      c.download = c.height;
    } else if (download[i] == 0) {
      c.upload = c.height;
    } else {
      // At most half the column, so the clamp's lower bound cannot pass its upper one.
      const float k = std::min(c.height / 2, 3.0f);
      const float share = static_cast<float>(upload[i]) / static_cast<float>(total) * c.height;
      c.upload = std::clamp(share, k, c.height - k);
      c.download = c.height - c.upload;
    }
    out.push_back(c);
  }
  return out;
}

int callout_alignment(std::size_t index, std::size_t buckets) {
  if (buckets == 0) return 1;
  // Uses the bucket's centre: of 24 buckets, index 4 gives 0.1875 and opens right, index 19 gives
  // 0.8125 and opens left.
  const double x = (static_cast<double>(index) + 0.5) / static_cast<double>(buckets);
  if (x < 0.2) return 0;
  if (x > 0.8) return 2;
  return 1;
}

}  // namespace Sorvanel::components::traffic_chart
