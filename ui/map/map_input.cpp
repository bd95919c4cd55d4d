/*
 * Translates wheel, pinch, drag and click events into changes of one Viewport. Drags and pinches
 * also leave a smoothed velocity there, which can carry the motion on after the input ends.
 * Handlers measure the time since last_input before overwriting it, and direct input cancels a
 * flight begun by fly_to().
 */
#include "ui/map/map_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sorvanel::map {

namespace {

constexpr float kPixelsPerLine = 20.0f;
constexpr double kThrowWindow = 0.08;  // s: a release after a longer pause throws nothing

// With no earlier input the result is 0.1 s; two events at the same instant give 1/240 s, so
// velocities never divide by zero.
float clamped_interval(std::optional<Instant> since, Instant now) {
  const double interval = since ? now - *since : std::numeric_limits<double>::max();
  return static_cast<float>(std::clamp(interval, 1.0 / 240.0, 0.1));
}

}  // namespace

bool MapInput::on_layout(Point origin, Point size) {
  origin_ = origin;
  size_ = size;
  return viewport_.resize(size.x, size.y);
}

void MapInput::phase(Instant now, TouchPhase touch_phase) {
  // Moved and None leave the gesture flag alone, so a mouse wheel neither begins nor ends one.
  if (touch_phase != TouchPhase::Started && touch_phase != TouchPhase::Ended) return;
  viewport_.gesture = touch_phase == TouchPhase::Started;
  viewport_.last_input = now;
  viewport_.stop_bounces();
}

bool MapInput::on_scroll_wheel(Instant now, const ScrollEvent& event) {
  const float scale = event.in_lines ? kPixelsPerLine : 1.0f;
  viewport_.scroll(now, event.dx * scale, event.dy * scale);
  phase(now, event.phase);
  return true;
}

bool MapInput::on_pinch(Instant now, const PinchEvent& event) {
  Viewport& v = viewport_;
  v.flying = false;
  const float interval = clamped_interval(v.last_input, now);
  v.last_input = now;
  v.stop_bounces();
  v.stop_fling();
  // The floor keeps the logarithm finite when the magnification is -1 or less.
  const float factor = std::max(event.magnification + 1.0f, 0.01f);
  // Half new, half old: a magnification of 0.1 after 0.02 s measures ln(1.1) / 0.02, about 4.77,
  // so from rest the velocity becomes about 2.38.
  if (event.magnification != 0) v.zoom_velocity = 0.5f * std::log(factor) / interval + 0.5f * v.zoom_velocity;
  // The anchor is relative to the canvas centre: with the origin at 100 and a width of 800, x =
  // 600 gives 100.
  v.anchor_x = event.x - (origin_.x + size_.x / 2.0f);
  v.anchor_y = event.y - (origin_.y + size_.y / 2.0f);
  v.zoom_at(factor);
  phase(now, event.phase);
  return true;
}

bool MapInput::on_mouse_down(Instant now, Point position) {
  press_ = position;
  Viewport& v = viewport_;
  v.last_input = now;
  v.stop_bounces();
  v.dragging = true;
  v.stop_fling();
  v.zoom_velocity = 0;
  v.flying = false;
  return true;
}

bool MapInput::on_mouse_move(Instant now, Point position) {
  if (!press_) return false;
  const float dx = position.x - press_->x;
  const float dy = position.y - press_->y;
  // The press point follows the pointer, so dx and dy are the step since the last event, not the
  // whole drag.
  press_ = position;
  Viewport& v = viewport_;
  v.flying = false;
  const float interval = clamped_interval(v.last_input, now);
  v.last_input = now;
  v.stop_bounces();
  // A step of 10 px in 0.02 s is 500 px/s: from rest this stores 200, and after a second such step
  // 320.
  v.fling_velocity_x = 0.4f * dx / interval + 0.6f * v.fling_velocity_x;
  v.fling_velocity_y = 0.4f * dy / interval + 0.6f * v.fling_velocity_y;
  v.pan(dx, dy);
  return true;
}

bool MapInput::on_mouse_up(Instant now) {
  if (!press_) return false;
  press_.reset();
  Viewport& v = viewport_;
  // This must be tested before last_input is set to the release time below, or the pause would
  // always read as zero.
  if (!v.last_input || now - *v.last_input > kThrowWindow) v.stop_fling();
  v.dragging = false;
  v.last_input = now;
  v.stop_bounces();
  return true;
}

bool MapInput::fly_to(WorldPoint point) {
  Viewport& v = viewport_;
  v.flying = true;
  v.fly_target_x = point.x;
  // Only y is clamped, at the current zoom; x is passed on unchanged.
  v.fly_target_y = v.clamp_y(point.y, v.zoom);
  v.fly_velocity_x = 0;
  v.fly_velocity_y = 0;
  v.stop_fling();
  return true;
}

}  // namespace Sorvanel::map
