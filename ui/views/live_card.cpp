/*
 * Smooths once-a-second rates and turns them into bars. Seed and tick both append to one history,
 * which chart_points converts to ages, chart_scale reduces to a common scale and chart_bars lays
 * out from right to left. The read-out takes a separate path: a plain mean of the latest raw
 * rates, rounded by shown_rates. Seeding belongs before the first tick, because history is kept
 * oldest first.
 */
#include "ui/views/live_card.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sorvanel::views::live_card {

namespace {

using Seconds = std::chrono::duration<double>;

float smoothstep(float t) { return t * t * (3 - 2 * t); }

}  // namespace

std::chrono::milliseconds first_wait(std::int64_t wall_ms) {
  // The second modulo keeps the remainder in 0 to 999 for negative times too. A remainder of 200
  // waits 300 ms, 250 waits 250 ms, and 251 waits 1249 ms for the following half second.
  const std::int64_t r = ((wall_ms % 1000) + 1000) % 1000;
  return std::chrono::milliseconds(r <= 250 ? 500 - r : 1500 - r);
}

void LiveCard::seed(const std::vector<sorvanel_core::rate_log::Rate>& records, std::int64_t wall_now_ms,
                    Instant now) {
  std::optional<std::pair<double, double>> running;
  std::optional<std::int64_t> previous_ms;
  for (const auto& record : records) {
    const std::pair<double, double> raw{record.bytes_in, record.bytes_out};
    if (!running) {
      running = raw;
    } else {
      const double dt = static_cast<double>(record.time.ms - *previous_ms) / 1000.0;
      // The weight of the old average decays with the gap between records: after 1 s about 0.51 of
      // it remains, so uneven gaps are smoothed consistently.
      const double k = std::exp(-dt / 1.5);
      running->first += (raw.first - running->first) * (1 - k);
      running->second += (raw.second - running->second) * (1 - k);
    }
    // Set before the skip below, so a record that cannot be placed still feeds the average of
    // later ones.
    previous_ms = record.time.ms;
    const std::int64_t age_ms = std::max<std::int64_t>(0, wall_now_ms - record.time.ms);
    // A time before the monotonic clock's start cannot be placed.
    if (now.time_since_epoch() < std::chrono::milliseconds(age_ms)) continue;
    history_.push_back({running->first, running->second, now - std::chrono::milliseconds(age_ms)});
  }
  if (!history_.empty()) current_ = std::pair(history_.back().download, history_.back().upload);
}

void LiveCard::tick(std::optional<std::pair<double, double>> rates, Instant now) {
  if (!rates) return;
  recent_.push_back(*rates);
  // Dropping the oldest at five leaves at most four raw rates in the mean.
  if (recent_.size() == 5) recent_.pop_front();
  ++ticks_;
  // Without a current value the first tick shows at once; otherwise the read-out changes on every
  // second tick. After seeding, the first tick therefore keeps the seeded value.
  if (ticks_ > 1 || !current_) {
    std::pair<double, double> sum{0, 0};
    for (const auto& [down, up] : recent_) {
      sum.first += down;
      sum.second += up;
    }
    const auto n = static_cast<double>(recent_.size());
    current_ = std::pair(sum.first / n, sum.second / n);
    ticks_ = 0;
  }
  LiveSample sample{rates->first, rates->second, now};
  if (!history_.empty()) {
    const LiveSample& newest = history_.back();
    // Even after a long pause the newest sample keeps exp(-5 / 1.5), about 0.04, of its weight.
    const double dt = std::min(Seconds(now - newest.at).count(), 5.0);
    const double k = std::exp(-dt / 1.5);
    sample.download = newest.download + (rates->first - newest.download) * (1 - k);
    sample.upload = newest.upload + (rates->second - newest.upload) * (1 - k);
  }
  history_.push_back(sample);
  // Samples outlive the 20 s that are drawn, so they still count in chart_scale after their bars
  // have left.
  while (!history_.empty() && static_cast<float>(Seconds(now - history_.front().at).count()) > 25.5f) {
    history_.pop_front();
  }
}

std::vector<LivePoint> LiveCard::chart_points(Instant now) const {
  std::vector<LivePoint> points;
  points.reserve(history_.size());
  for (const LiveSample& s : history_) {
    const double age = std::max(0.0, Seconds(now - s.at).count());
    points.push_back({static_cast<float>(age), static_cast<float>(s.download), static_cast<float>(s.upload)});
  }
  return points;
}

std::pair<std::uint64_t, std::uint64_t> shown_rates(const std::optional<std::pair<double, double>>& current) {
  if (!current) return {0, 0};
  const auto whole = [](double r) { return r > 0 ? static_cast<std::uint64_t>(std::llround(r)) : std::uint64_t{0}; };
  return {whole(current->first), whole(current->second)};
}

double chart_scale(const std::vector<LivePoint>& points) {
  double scale = 4000;
  for (const LivePoint& p : points) {
    const auto age = static_cast<double>(p.age);
    // The weight rises from 0 to 1 over the first 2.5 s, so a sudden peak lifts the scale
    // gradually; then it decays, reaching about 0.37 at 17.5 s.
    const double w = age < 2.5 ? std::clamp(age / 2.5, 0.0, 1.0) : std::exp(-(age - 2.5) / 15.0);
    scale = std::max(scale, w * static_cast<double>(std::max(p.download, p.upload)));
  }
  return scale;
}

std::vector<Bar> chart_bars(const std::vector<LivePoint>& points, float width, float height, bool dark,
                            float alpha) {
  const double scale = chart_scale(points);
  const float f = dark ? 0.40f : 0.28f;
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const LivePoint& p = points[i];
    // Age 0 is the right edge, 10 s the centre and 20 s the left edge.
    const float pos = 1 - p.age / 20;
    if (pos <= 0) continue;
    const float total = p.download + p.upload;
    if (total <= 0) continue;
    // A new bar grows and fades in over its first 0.25 s.
    const float a = smoothstep(std::clamp(4 * p.age, 0.0f, 1.0f));
    // Bars fade out in the leftmost 6%, which is the last 1.2 s before age 20.
    const float e = smoothstep(std::min(pos / 0.06f, 1.0f));
    const float k = a * e;
    const float h = std::max(
        0.0f, static_cast<float>(std::clamp(std::log1p(static_cast<double>(total) / 1500.0) / std::log1p(scale / 1500.0), 0.0, 1.0)) *
                  height * a);
    if (h < 1) continue;
    // The nearer neighbour limits the width; a lone point keeps infinity and gets the full 8 px.
    // Neighbours 1 s apart in a 100 px chart are 5 px apart, giving 3 px bars with a 2 px gap.
    float spacing = std::numeric_limits<float>::infinity();
    if (i > 0) spacing = std::min(spacing, width * std::abs(points[i - 1].age - p.age) / 20);
    if (i + 1 < points.size()) spacing = std::min(spacing, width * std::abs(points[i + 1].age - p.age) / 20);
    const float b = std::min(std::max(spacing - 2, 0.0f), 8.0f);
    if (b <= 0) continue;
    Bar bar;
    bar.x = pos * width - b / 2;
    bar.width = b;
    bar.height = h;
    bar.total_alpha = (alpha * f) * std::min(1.0f, k * alpha * f);
    // The total's height is logarithmic but its split is linear: 1000 of 3000 B/s takes a third of
    // the bar.
    const float hd = p.download * h / total;
    if (hd >= 1) {
      bar.download_height = hd;
      bar.download_alpha = alpha * std::min(1.0f, k * alpha);
    }
    bars.push_back(bar);
  }
  return bars;
}

}  // namespace Sorvanel::views::live_card
