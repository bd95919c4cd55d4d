// The state of the live rate bars of a detail page and the update that
// sets their scale from the page's 5-second rate slots. Lives on the UI
// thread with its view.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace Sorvanel::views::rate_bars {

// An animated value and its velocity.
struct Spring {
  double value = 0;
  double velocity = 0;
};

struct RateBarsState {
  bool has_data = false;
  std::int64_t slot = 0;
  std::chrono::steady_clock::time_point updated_at{};
  double download = 0;  // bytes per second
  double upload = 0;
  double scale = 100'000;
  Spring download_height;
  Spring upload_height;
  Spring download_activity;
  Spring upload_activity;
};

// Bytes in and bytes out of one 5-second slot.
using RateSlot = std::pair<std::uint64_t, std::uint64_t>;

struct RateBars {
  // Sets the rates of the last slot and a scale of 1, 2 or 5 times a power
  // of ten above the 90th percentile of the slots' rates and the current
  // rates, never below 100,000 B/s; places the bars on the first update
  // only; then asks for a redraw.
  static void update(RateBarsState& state, std::span<const RateSlot> slots, std::int64_t slot_index,
                     const std::function<void()>& redraw, std::chrono::steady_clock::time_point now);
};

// The bar fraction of a rate: 0 up to 1 kB/s, full at `scale`, on a
// logarithmic scale between.
double bar_fraction(double rate, double scale);
// The least part of the 38 px minimum width a rate is drawn with: rates of
// 10 B/s and more all of it.
double minimum_fraction(double rate);

// Moves the four springs towards the targets of the current rates by the
// time since the last step (at most 0.1 s, in steps of at most 1/240 s).
// True while they still move; at rest, or with `reduce_motion`, they are
// placed on their targets.
bool step(RateBarsState& state, std::chrono::steady_clock::time_point now, bool reduce_motion);

}  // namespace Sorvanel::views::rate_bars
