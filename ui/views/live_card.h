// The live card of the overview: the machine's receive and send rates now,
// sampled once a second from the interface counters, and the last twenty
// seconds of them smoothed into a strip of bars. Its clocks are injected;
// it lives on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/rate_log.h"

namespace Sorvanel::views::live_card {

using Instant = std::chrono::steady_clock::time_point;

struct LiveSample {
  double download = 0;  // bytes per second, smoothed
  double upload = 0;
  Instant at{};
};

struct LivePoint {
  float age = 0;  // seconds
  float download = 0;
  float upload = 0;
};

// The first wait of the card's tick: to the next x.500 s of the wall clock
// that is at least 250 ms away.
std::chrono::milliseconds first_wait(std::int64_t wall_ms);

class LiveCard {
 public:
  // Seeds the history from the rate log's records (oldest first), placed on
  // the monotonic clock by their age at `wall_now`.
  void seed(const std::vector<sorvanel_core::rate_log::Rate>& records, std::int64_t wall_now_ms, Instant now);
  // One second's raw rates from the meter (none: nothing changes).
  void tick(std::optional<std::pair<double, double>> rates, Instant now);

  const std::optional<std::pair<double, double>>& current() const { return current_; }
  const std::deque<LiveSample>& history() const { return history_; }
  // The history as the chart's points at `now`, oldest first.
  std::vector<LivePoint> chart_points(Instant now) const;

 private:
  std::optional<std::pair<double, double>> current_;
  std::deque<LiveSample> history_;
  std::deque<std::pair<double, double>> recent_;
  std::uint32_t ticks_ = 0;
};

// The read-outs' whole bytes per second: rounded, 0 when absent or negative.
std::pair<std::uint64_t, std::uint64_t> shown_rates(const std::optional<std::pair<double, double>>& current);

// One bar of the live chart: the total bar and its download part, both
// anchored at the bottom, in the chart's own coordinates.
struct Bar {
  float x = 0;  // left edge
  float width = 0;
  float height = 0;           // the total
  float download_height = 0;  // 0 when under 1 px
  float total_alpha = 0;      // factors of the bar colour's alpha
  float download_alpha = 0;
};

// The chart's scale: 4000 B/s or the highest weighted rate of the points.
double chart_scale(const std::vector<LivePoint>& points);
// The bars of `points` in a chart `width` by `height` px; `alpha` is the
// bar colour's own alpha.
std::vector<Bar> chart_bars(const std::vector<LivePoint>& points, float width, float height, bool dark,
                            float alpha = 1);

}  // namespace Sorvanel::views::live_card
