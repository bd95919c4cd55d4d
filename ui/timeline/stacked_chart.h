// The stacked bar chart of the timeline: one bar per time bucket, stacked
// from one segment per series, over a value scale, with a time axis, a
// "Now" line and a hover card. The geometry is rebuilt from the owner's
// values each frame; the hover and drag state survive between frames and
// turn pointer, wheel and pinch input into the owner's pan, zoom, reset and
// gesture-end calls. UI thread only; times come from the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"
#include "ui/timeline/series.h"

namespace Sorvanel::components::stacked_chart {

using Clock = std::chrono::steady_clock;
using views::timeline::Layer;

inline constexpr std::chrono::milliseconds kHoverDelay{280};
inline constexpr std::chrono::milliseconds kHoverKeep{120};
inline constexpr std::chrono::milliseconds kScrollLock{140};

// What the geometry needs of a chart value.
struct ChartInput {
  std::vector<Layer> layers;
  std::int64_t bucket_start = 0;
  std::int64_t bucket_width = 1;
  double visible_start = 0;
  double visible_end = 1;
  std::uint64_t max = 1;
  float height = 240;
};

// The buckets with a value in every layer: the shortest layer's length.
std::size_t bucket_count(const std::vector<Layer>& layers);
// The fraction of the width that time t falls on.
double fraction(const ChartInput& chart, double t);
// Whether a marker or tick at time t is drawn (0 <= f <= 1 in 32-bit reals).
bool on_chart(const ChartInput& chart, double t);

struct Segment {
  float height = 0;
  theme::Hsla color;
};
struct Bar {
  std::size_t index = 0;
  // Fractions of the plot width: the slot, padded 1.5 px each side when drawn.
  double left = 0;
  double width = 0;
  // Height of the bar, 2 px for an empty bucket; segments bottom first, each
  // at least 2 px, so the stack may pass the bar's height (it is clipped).
  float height = 0;
  std::vector<Segment> segments;
  std::uint64_t total = 0;
};
// The bars of the buckets that overlap the visible span.
std::vector<Bar> bars(const ChartInput& chart);

// The bucket under the pointer and the delay before its card shows.
class Hover {
 public:
  // The pointer entered bar i. True when the caller should ask for a redraw
  // once the delay has passed.
  bool enter(std::size_t i, Clock::time_point now);
  void leave(std::size_t i, Clock::time_point now);
  // Whether the card shows now for a chart whose bucket totals are `totals`.
  bool card_shown(Clock::time_point now, bool dragging, bool suppress, const std::vector<std::uint64_t>& totals) const;
  std::optional<std::size_t> active() const { return active_; }

 private:
  std::optional<std::size_t> active_;
  std::optional<Clock::time_point> started_;
  std::optional<Clock::time_point> left_at_;
};

// What a pointer, wheel or pinch event asks of the owner.
struct Calls {
  std::optional<double> pan;
  std::optional<std::pair<double, double>> zoom;  // factor, anchor
  bool reset = false;
  bool gesture_end = false;
  // The event is taken (the page does not scroll).
  bool accepted = false;
  friend bool operator==(const Calls&, const Calls&) = default;
};

// Mouse drags, wheel scrolling and pinches over the plot.
class Drag {
 public:
  void set_bounds(float x, float width) {
    x_ = x;
    width_ = width;
  }
  std::optional<float> drag_x() const { return drag_x_; }

  Calls press(float x, int clicks);
  Calls move(float x);
  Calls release();
  // Deltas in pixels (lines already counted 16 px), positive dy down the
  // page; `ended` for the last event of a gesture.
  Calls wheel(float pointer_x, float dx, float dy, bool zoom_key, bool ended, Clock::time_point now);
  Calls pinch(float pointer_x, double magnification, bool ended);

 private:
  double w() const { return static_cast<double>(std::max(width_, 1.0f)); }
  double anchor(float pointer_x) const;

  std::optional<float> drag_x_;
  std::optional<Clock::time_point> lock_until_;
  float x_ = 0;
  float width_ = 1;
};

}  // namespace Sorvanel::components::stacked_chart
