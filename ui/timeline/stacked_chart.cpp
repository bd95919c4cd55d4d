/*
 * Computes the bars of a stacked chart and turns pointer, wheel and pinch input into requests to
 * the owner. The geometry functions depend only on the ChartInput they are given, with positions
 * as fractions of the visible span. Hover and Drag carry state between events: Hover remembers
 * when hovering began, Drag the last pointer x and a short scroll lock. Drag changes no range
 * itself but returns Calls, and its bounds must be set before its fractions mean anything.
 */
#include "ui/timeline/stacked_chart.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components::stacked_chart {

std::size_t bucket_count(const std::vector<Layer>& layers) {
  if (layers.empty()) return 0;
  std::size_t count = layers.front().values.size();
  for (const Layer& layer : layers) count = std::min(count, layer.values.size());
  return count;
}

double fraction(const ChartInput& chart, double t) {
  // The span is held to at least 1 so an empty one cannot divide by zero. The result is not
  // clamped: times outside the span fall below 0 or above 1.
  return (t - chart.visible_start) / std::max(chart.visible_end - chart.visible_start, 1.0);
}

bool on_chart(const ChartInput& chart, double t) {
  const auto f = static_cast<float>(fraction(chart, t));
  return f >= 0.0f && f <= 1.0f;
}

std::vector<Bar> bars(const ChartInput& chart) {
  std::vector<Bar> out;
  const std::size_t count = bucket_count(chart.layers);
  const double s = std::max(chart.visible_end - chart.visible_start, 1.0);
  // At least 2, since std::clamp below needs its upper limit not to be under its lower one.
  const float height = std::max(chart.height, 2.0f);
  const auto max = static_cast<float>(std::max<std::uint64_t>(chart.max, 1));
  for (std::size_t i = 0; i < count; ++i) {
    const auto left = static_cast<double>(chart.bucket_start + static_cast<std::int64_t>(i) * chart.bucket_width);
    if (!(static_cast<float>(fraction(chart, left + static_cast<double>(chart.bucket_width))) > 0.0f &&
          static_cast<float>(fraction(chart, left)) < 1.0f)) {
      continue;
    }
    Bar bar{i, fraction(chart, left), static_cast<double>(chart.bucket_width) / s, 2.0f, {}, 0};
    // Indexing without a check holds because count is the length of the shortest layer.
    for (const Layer& layer : chart.layers) bar.total += layer.values[i];
    if (bar.total != 0) {
      const auto total = static_cast<float>(bar.total);
      // With height 240 and max 1000, a total of 500 gives 120 px, a total of 1 is lifted from
      // 0.24 to 2 px, and a total above max stops at 240.
      bar.height = std::clamp(height * total / max, 2.0f, height);
      for (const Layer& layer : chart.layers) {
        if (layer.values[i] == 0) continue;
        bar.segments.push_back({std::max(static_cast<float>(layer.values[i]) / total * bar.height, 2.0f), layer.color});
      }
    }
    out.push_back(std::move(bar));
  }
  return out;
}

bool Hover::enter(std::size_t i, Clock::time_point now) {
  // Moving to another bar within 120 ms keeps the old start time. Enter bar 3 at 0 ms, leave at
  // 300 and enter bar 4 at 350: the 280 ms delay has already passed, so the card shows at once and
  // no redraw is asked for.
  const bool keep = left_at_ && now - *left_at_ < kHoverKeep && started_;
  if (!keep) started_ = now;
  active_ = i;
  return !keep;
}

void Hover::leave(std::size_t i, Clock::time_point now) {
  // If the next bar's enter came first, this late leave must not clear it.
  if (active_ != i) return;
  active_.reset();
  left_at_ = now;
}

bool Hover::card_shown(Clock::time_point now, bool dragging, bool suppress,
                       const std::vector<std::uint64_t>& totals) const {
  // The index is checked against the totals because the hovered bar may outlive a chart that had
  // more buckets.
  return active_ && !dragging && !suppress && started_ && now - *started_ >= kHoverDelay && *active_ < totals.size() &&
         totals[*active_] != 0;
}

double Drag::anchor(float pointer_x) const { return std::clamp(static_cast<double>(pointer_x - x_) / w(), 0.0, 1.0); }

Calls Drag::press(float x, int clicks) {
  Calls calls;
  calls.accepted = true;
  if (clicks >= 2) {
    calls.reset = true;
    return calls;
  }
  drag_x_ = x;
  return calls;
}

Calls Drag::move(float x) {
  if (!drag_x_) return {};
  Calls calls;
  // The pan covers only the step since the last event, as drag_x_ advances below. On a 500 px
  // plot, going from 100 to 150 gives 0.1.
  calls.pan = static_cast<double>(x - *drag_x_) / w();
  calls.accepted = true;
  drag_x_ = x;
  return calls;
}

Calls Drag::release() {
  if (!drag_x_) return {};
  drag_x_.reset();
  Calls calls;
  calls.gesture_end = true;
  calls.accepted = true;
  return calls;
}

Calls Drag::wheel(float pointer_x, float dx, float dy, bool zoom_key, bool ended, Clock::time_point now) {
  Calls calls;
  if (zoom_key) {
    // The exponential makes opposite scrolls cancel: dy 100 gives a factor of about 1.49, dy -100
    // about 0.67, and their product is 1.
    calls.zoom = std::pair{std::exp(0.004 * static_cast<double>(dy)), anchor(pointer_x)};
    calls.accepted = true;
  } else if (std::abs(dx) > std::abs(dy)) {
    calls.pan = static_cast<double>(dx) / w();
    calls.accepted = true;
    lock_until_ = now + kScrollLock;
  } else if (drag_x_ || (lock_until_ && now < *lock_until_)) {
    calls.accepted = true;
    lock_until_ = now + kScrollLock;
  }
  calls.gesture_end = ended;
  return calls;
}

Calls Drag::pinch(float pointer_x, double magnification, bool ended) {
  Calls calls;
  // A positive magnification gives a factor below 1: 0.5 becomes about 0.61.
  calls.zoom = std::pair{std::exp(-magnification), anchor(pointer_x)};
  calls.gesture_end = ended;
  calls.accepted = true;
  return calls;
}

}  // namespace Sorvanel::components::stacked_chart
