// The camera of the world map: where the view is centred and how far it is
// zoomed, with its limits, the rubber bands beyond them, the fling after a
// drag, zoom momentum after a pinch, the fly-to spring, and the springs that
// bring it back inside its limits. Plain state on the UI thread; every time
// is given by the caller in seconds of a steady clock.
#pragma once

#include <optional>

#include "ui/map/projection.h"

namespace Sorvanel::map {

// Seconds on a steady clock.
using Instant = double;

// The speed limits of the two springs: 120 x 12 x e px/s and 0.15 x 12 x e
// log-zoom units per second, computed in 32-bit floats.
inline constexpr float EDGE_BOUNCE_LIMIT = 3914.3257f;
inline constexpr float ZOOM_BOUNCE_LIMIT = 4.892907f;

struct Viewport {
  std::optional<Instant> last_input;
  std::optional<Instant> last_scroll;
  std::optional<Instant> last_frame;
  float world_width = WORLD_WIDTH;
  float world_height = WORLD_HEIGHT;
  float view_width = 0;
  float view_height = 0;
  float centre_x = 0;
  float centre_y = 0;
  float fling_velocity_x = 0;
  float fling_velocity_y = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  float fly_velocity_x = 0;
  float fly_velocity_y = 0;
  float bounce_velocity_y = 0;
  float bounce_velocity_zoom = 0;
  float scroll_velocity_x = 0;
  float scroll_velocity_y = 0;
  float zoom = 2.5f;
  float zoom_velocity = 0;
  bool flying = false;
  float fly_target_x = 0;
  float fly_target_y = 0;
  bool dragging = false;
  bool gesture = false;

  // A camera over the whole world centred on `home`, before any layout.
  static Viewport centred_on(WorldPoint home);

  float zoom_min() const;
  float zoom_max() const;
  // The range of centre y at a zoom: [lo, hi], a single value when the
  // world is no taller than the view.
  void vertical_range(float zoom_level, float& lo, float& hi) const;
  float clamp_y(float y, float zoom_level) const;
  float wrap(float x) const;
  // The shortest horizontal offset from a to b, in [-W/2, W/2).
  float shortest_offset(float a, float b) const;

  // A new view size; false when unchanged.
  bool resize(float width, float height);
  // Moves the content by (dx, dy) px, with the vertical rubber band.
  void pan(float dx, float dy);
  void scroll(Instant now, float dx, float dy);
  // Multiplies the zoom about the anchor, with the zoom rubber band.
  void zoom_at(float factor);
  // One animation frame; true while another frame is wanted.
  bool kinetic_step(Instant now);

  void stop_bounces() {
    bounce_velocity_y = 0;
    bounce_velocity_zoom = 0;
  }
  void stop_fling() {
    fling_velocity_x = 0;
    fling_velocity_y = 0;
  }
};

// Rubber band: a raw overshoot x >= 0 shown as r x 0.65x / (r + 0.65x), and
// back (a shown overshoot is capped at 0.999 r first).
float band(float overshoot, float r);
float unband(float shown, float r);

}  // namespace Sorvanel::map
