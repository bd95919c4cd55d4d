/*
 * Keeps the rate bars moving towards the latest rates. RateBars::update stores the rates and their
 * scale in the shared state, and step, called per frame while it returns true, derives targets
 * from them and advances the springs.
 */
#include "ui/views/rate_bars.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Sorvanel::views::rate_bars {

namespace {

}  // namespace

double bar_fraction(double rate, double scale) {
  // Both guards keep the logarithms' quotient defined and positive. A rate of 10,000 on a scale of
  // 100,000 gives ln 10 / ln 100 = 0.5.
  if (rate <= 1'000 || scale <= 1'000) return 0;
  return std::clamp(std::log(rate / 1'000) / std::log(scale / 1'000), 0.0, 1.0);
}

double minimum_fraction(double rate) { return std::clamp(rate / 10, 0.0, 1.0); }

bool step(RateBarsState& state, std::chrono::steady_clock::time_point now, bool reduce_motion) {
  const double targets[] = {bar_fraction(state.download, state.scale), minimum_fraction(state.download),
                            bar_fraction(state.upload, state.scale), minimum_fraction(state.upload)};
  Spring* springs[] = {&state.download_height, &state.download_activity, &state.upload_height,
                       &state.upload_activity};
  // The cap keeps a long pause from becoming one big jump and bounds the loop to a couple of dozen
  // substeps.
  double dt = std::min(std::chrono::duration<double>(now - state.updated_at).count(), 0.1);
  state.updated_at = now;
  while (dt > 0) {
    const double h = std::min(dt, 1.0 / 240);
    for (std::size_t i = 0; i < 4; ++i) {
      // The velocity is updated first and the value then uses the new one, which keeps the
      // integration stable. Damping 8 is just under the critical 10 for stiffness 25, so a slight
      // overshoot is possible.
      springs[i]->velocity += h * (25 * (targets[i] - springs[i]->value) - 8 * springs[i]->velocity);
      springs[i]->value += h * springs[i]->velocity;
    }
    dt -= h;
  }
  bool resting = true;
  for (std::size_t i = 0; i < 4; ++i) {
    // Velocity is tested too, since a spring may be crossing its target at speed.
    resting = resting && std::abs(springs[i]->value - targets[i]) < 0.002 && std::abs(springs[i]->velocity) < 0.01;
  }
  if (resting || reduce_motion) {
    for (std::size_t i = 0; i < 4; ++i) *springs[i] = {targets[i], 0};
    return false;
  }
  return true;
}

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
      // Idle slots are left out so that zeros do not pull the percentile down.
      if (v > 0) values.push_back(static_cast<double>(v) / 5);
    }
  }
  std::sort(values.begin(), values.end());
  double p90 = 0;
  if (!values.empty()) {
    const auto n = static_cast<double>(values.size());
    // Nearest rank as an index: 10 values give 9 - 1 = 8, and a single value gives 0.
    const auto at = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.9 * n)) - 1, 0);
    p90 = values[static_cast<std::size_t>(at)];
  }
  // Including the current rates keeps both bars within the scale.
  const double a = std::max({p90, down, up, 100'000.0});
  const double base = std::pow(10.0, std::floor(std::log10(a)));
  double scale = a;
  // For 230,000 the base is 100,000; 1 and 2 fall short, so 5 gives 500,000.
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * base >= a) {
      scale = m * base;
      break;
    }
  }
  // Later updates leave the springs alone, so step carries them from where they stand to the new
  // targets.
  if (!state.has_data) {
    state.download_height = {bar_fraction(down, scale), 0};
    state.upload_height = {bar_fraction(up, scale), 0};
    state.download_activity = {minimum_fraction(down), 0};
    state.upload_activity = {minimum_fraction(up), 0};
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
