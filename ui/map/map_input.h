// The world map's pointer, wheel and pinch input, turned into camera moves.
// Each handler that changes anything returns true: the view redraws.
#pragma once

#include <optional>

#include "ui/map/viewport.h"

namespace Sorvanel::map {

// The touch phase of a trackpad scroll or magnify event; None for a mouse
// wheel.
enum class TouchPhase { None, Started, Moved, Ended };

struct ScrollEvent {
  float dx = 0;
  float dy = 0;
  bool in_lines = false;  // a wheel's notches, 20 px each
  TouchPhase phase = TouchPhase::None;
};

struct PinchEvent {
  float x = 0;  // position in the window
  float y = 0;
  float magnification = 0;
  TouchPhase phase = TouchPhase::None;
};

struct Point {
  float x = 0;
  float y = 0;
};

class MapInput {
 public:
  explicit MapInput(WorldPoint home) : viewport_(Viewport::centred_on(home)) {}

  Viewport& viewport() { return viewport_; }
  const Viewport& viewport() const { return viewport_; }
  bool pressed() const { return press_.has_value(); }

  // The canvas was laid out at `origin` (px in the window) with `size`.
  bool on_layout(Point origin, Point size);
  bool on_scroll_wheel(Instant now, const ScrollEvent& event);
  bool on_pinch(Instant now, const PinchEvent& event);
  // The left button went down on the canvas (the caller clears its hover).
  bool on_mouse_down(Instant now, Point position);
  // The left button came up, over the canvas or outside it.
  bool on_mouse_up(Instant now);
  // A move; it drags only while the button is down.
  bool on_mouse_move(Instant now, Point position);
  // Centres the map on a point (a click on a country).
  bool fly_to(WorldPoint point);

 private:
  void phase(Instant now, TouchPhase touch_phase);

  Viewport viewport_;
  Point origin_;
  Point size_;
  std::optional<Point> press_;
};

}  // namespace Sorvanel::map
