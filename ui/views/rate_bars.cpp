#include "ui/views/rate_bars.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Sorvanel::views::rate_bars {

namespace {

double height(double rate, double scale) {
  if (rate <= 1'000) return 0;
  return std::clamp(std::log(rate / 1'000) / std::log(scale / 1'000), 0.0, 1.0);
}

}  // namespace

void RateBars::update(RateBarsState& state, std::span<const RateSlot> slots, std::int64_t slot_index,
                      const std::function<void()>& redraw, std::chrono::steady_clock::time_point now) {
  double down = 0;
  double up = 0;
  if (!slots.empty()) {
    down = static_cast<double>(slots.back().first) / 5;
    up = static_cast<double>(slots.back().second) / 5;
  }
  std::vector<double> values;
  for (const auto& [in, out] : slots) {
    for (const std::uint64_t v : {in, out}) {
      if (v > 0) values.push_back(static_cast<double>(v) / 5);
    }
  }
  std::sort(values.begin(), values.end());
  double p90 = 0;
  if (!values.empty()) {
    const auto n = static_cast<double>(values.size());
    const auto at = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.9 * n)) - 1, 0);
    p90 = values[static_cast<std::size_t>(at)];
  }
  const double a = std::max({p90, down, up, 100'000.0});
  const double base = std::pow(10.0, std::floor(std::log10(a)));
  double scale = a;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * base >= a) {
      scale = m * base;
      break;
    }
  }
  if (!state.has_data) {
    state.download_height = {height(down, scale), 0};
    state.upload_height = {height(up, scale), 0};
    state.download_activity = {std::min(down / 10, 1.0), 0};
    state.upload_activity = {std::min(up / 10, 1.0), 0};
  }
  state.has_data = true;
  state.slot = slot_index;
  state.download = down;
  state.upload = up;
  state.scale = scale;
  state.updated_at = now;
  if (redraw) redraw();
}

}  // namespace Sorvanel::views::rate_bars
