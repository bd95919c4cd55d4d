/*
 * Moves the map camera and keeps it inside its limits. pan, scroll and zoom_at change the centre
 * and zoom as input arrives; kinetic_step, called once a frame, carries on what the input left
 * behind: a fling, a flight, zoom momentum or the return inside the limits. They share the
 * velocities and flags of Viewport, so one kind of motion ends another by zeroing its velocity.
 * Centres are in world units but drags, flings and vertical bounces in pixels, hence the divisions
 * by zoom. Zoom overshoot and zoom speed are natural logarithms.
 */
#include "ui/map/viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sorvanel::map {

namespace {

constexpr float kBandStiffness = 0.65f;
constexpr float kPositionBand = 240.0f;  // px
constexpr float kZoomBand = 0.45f;       // natural-log zoom units
constexpr float kFlingStop = 8.0f;       // px/s
constexpr float kFlingDecay = 2.5f;      // per second
constexpr float kZoomDecay = 6.0f;       // per second
constexpr float kFlyOmega = 9.0f;        // per second
constexpr float kSettleOmega = 12.0f;    // per second
constexpr float kMaxFrame = 0.05f;       // s
constexpr double kRecentInput = 0.03;    // s
constexpr double kGestureRest = 0.5;     // s

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// One step of a critically damped spring over dt: offset and velocity.
void spring(float omega, float dt, float& offset, float& velocity) {
  // The exact solution, not an approximate step, so two steps of dt / 2 land where one of dt does.
  // From rest at offset 1 with omega 12 and dt 0.05: c = e^-0.6 = 0.549, f = 12 and the offset
  // becomes 0.549 x 1.6 = 0.878.
  const float c = std::exp(-omega * dt);
  const float f = velocity + omega * offset;
  offset = c * (offset + dt * f);
  velocity = c * (velocity - omega * dt * f);
}

}  // namespace

// Nears r but never reaches it for a finite overshoot. With r = 240, an overshoot of 240 shows as
// 240 x 156 / 396 = 94.5.
float band(float overshoot, float r) {
  return r * kBandStiffness * overshoot / (r + kBandStiffness * overshoot);
}

// Undoes band: 94.5 at r = 240 gives back 240. At shown = r the divisor would be 0 and beyond it
// negative, hence the cap.
float unband(float shown, float r) {
  const float b = std::min(shown, 0.999f * r);
  return r * b / ((r - b) * kBandStiffness);
}

Viewport Viewport::centred_on(WorldPoint home) {
  Viewport viewport;
  viewport.centre_x = viewport.wrap(home.x);
  viewport.centre_y = home.y;
  return viewport;
}

// The quotient is the zoom at which the world just fills the view's height. The floor of 0.1 keeps
// the zoom above 0 while view_height is still 0, and zoom_max takes the same quotient so that it
// never falls below zoom_min.
float Viewport::zoom_min() const { return std::max(view_height / world_height, 0.1f); }
float Viewport::zoom_max() const { return std::max(view_height / world_height, 2.5f); }

void Viewport::vertical_range(float zoom_level, float& lo, float& hi) const {
  // Half the view's height in world units. For a world 1000 high, a view of 500 px and zoom 2 it
  // is 125, and the centre may run from 125 to 875.
  const float half = view_height * 0.5f / zoom_level;
  if (world_height <= 2.0f * half) {
    lo = hi = world_height / 2.0f;
  } else {
    lo = half;
    hi = world_height - half;
  }
}

float Viewport::clamp_y(float y, float zoom_level) const {
  float lo = 0;
  float hi = 0;
  vertical_range(zoom_level, lo, hi);
  return std::clamp(y, lo, hi);
}

float Viewport::wrap(float x) const { return wrap_x(x, world_width); }

float Viewport::shortest_offset(float a, float b) const { return map::shortest_offset(a, b, world_width); }

bool Viewport::resize(float width, float height) {
  if (width == view_width && height == view_height) return false;
  view_width = width;
  view_height = height;
  // The zoom goes first because the range of centre_y depends on it.
  zoom = std::clamp(zoom, zoom_min(), zoom_max());
  centre_y = clamp_y(centre_y, zoom);
  return true;
}

void Viewport::pan(float dx, float dy) {
  const float z = zoom;
  centre_x = wrap(centre_x - dx / z);
  float lo = 0;
  float hi = 0;
  vertical_range(z, lo, hi);
  // The band is 240 px on screen at every zoom. The shown centre is turned back into the raw one,
  // the drag is added there and the sum is banded anew; otherwise two drags of 120 px past an edge
  // would not end where one of 240 px does.
  const float r = kPositionBand / z;
  float raw = centre_y;
  if (centre_y < lo) {
    raw = lo - unband(lo - centre_y, r);
  } else if (centre_y > hi) {
    raw = hi + unband(centre_y - hi, r);
  }
  raw -= dy / z;
  if (raw < lo) {
    centre_y = lo - band(lo - raw, r);
  } else if (raw > hi) {
    centre_y = hi + band(raw - hi, r);
  } else {
    centre_y = raw;
  }
}

void Viewport::scroll(Instant now, float dx, float dy) {
  flying = false;
  // A first scroll counts as 0.1 s after its predecessor. The lower bound keeps two events with
  // the same time from dividing by 0.
  const float interval =
      std::clamp(last_scroll ? static_cast<float>(now - *last_scroll) : 0.1f, 1.0f / 240.0f, 0.1f);
  last_scroll = now;
  scroll_velocity_x = 0.5f * scroll_velocity_x + 0.5f * dx / interval;
  scroll_velocity_y = 0.5f * scroll_velocity_y + 0.5f * dy / interval;
  if (gesture) {
    last_input = now;
    stop_bounces();
    stop_fling();
    pan(dx, dy);
    return;
  }
  float lo = 0;
  float hi = 0;
  vertical_range(zoom, lo, hi);
  const float over = centre_y - std::clamp(centre_y, lo, hi);
  const float ny = centre_y - dy / zoom;
  const bool next_outside = ny < lo || ny > hi;
  // Scrolling farther out, or crossing an edge during a bounce, moves the map only sideways.
  // last_input stays untouched here, since a fresh time would hold back the settling in
  // kinetic_step.
  if ((over != 0 && (-dy / zoom) * over > 0) || (bounce_velocity_y != 0 && next_outside)) {
    pan(dx, 0);
    return;
  }
  last_input = now;
  stop_bounces();
  stop_fling();
  if (next_outside) {
    pan(dx, 0);
    // Stops on the edge and gives the averaged speed to the spring, negated because content moving
    // down moves the centre up. At the speed limit the spring swings out 3914.3257 / (12 x e) =
    // 120 px.
    centre_y = std::clamp(ny, lo, hi);
    bounce_velocity_y = std::clamp(-scroll_velocity_y, -EDGE_BOUNCE_LIMIT, EDGE_BOUNCE_LIMIT);
  } else {
    pan(dx, dy);
  }
}

void Viewport::zoom_at(float factor) {
  const float z = zoom;
  // In logarithms a factor becomes a sum. The overshoot stays below 0.45, so a limit of 2.5 is
  // never passed beyond 2.5 x e^0.45 = 3.92. The factor must be positive.
  const float low = std::log(zoom_min());
  const float high = std::log(zoom_max());
  const float log_zoom = std::log(z);
  float raw = log_zoom;
  if (log_zoom < low) {
    raw = low - unband(low - log_zoom, kZoomBand);
  } else if (log_zoom > high) {
    raw = high + unband(log_zoom - high, kZoomBand);
  }
  raw += std::log(factor);
  const float overshoot = z * std::abs(centre_y - clamp_y(centre_y, z));
  float banded = raw;
  if (raw < low) {
    banded = low - band(low - raw, kZoomBand);
  } else if (raw > high) {
    banded = high + band(raw - high, kZoomBand);
  }
  const float n = std::exp(banded);
  // Keeps the world point under the anchor in place. From zoom 1 to 2 with the anchor at 100 px,
  // the centre moves by 100 - 50 = 50, and the point is still 50 x 2 = 100 px away.
  centre_x = wrap(centre_x + anchor_x / z - anchor_x / n);
  centre_y = centre_y + anchor_y / z - anchor_y / n;
  zoom = n;
  // Clamping a centre that was already in the rubber band would make it jump.
  if (overshoot == 0 && n >= zoom_min() && n <= zoom_max()) centre_y = clamp_y(centre_y, n);
}

bool Viewport::kinetic_step(Instant now) {
  const float dt = last_frame ? std::min(static_cast<float>(now - *last_frame), kMaxFrame) : 0.0f;
  last_frame = now;
  const double idle = last_input ? now - *last_input : std::numeric_limits<double>::max();
  const bool recent = idle <= kRecentInput;
  bool moving = false;

  // Fling.
  if (!dragging && (fling_velocity_x != 0 || fling_velocity_y != 0)) {
    if (std::abs(fling_velocity_x) + std::abs(fling_velocity_y) > kFlingStop) {
      pan(fling_velocity_x * dt, fling_velocity_y * dt);
      const float decay = std::exp(-kFlingDecay * dt);
      fling_velocity_x *= decay;
      fling_velocity_y *= decay;
      moving = true;
      if (zoom * std::abs(centre_y - clamp_y(centre_y, zoom)) > 0) {
        bounce_velocity_y = std::clamp(-fling_velocity_y, -EDGE_BOUNCE_LIMIT, EDGE_BOUNCE_LIMIT);
        // The settling below waits until this is 0; the horizontal fling runs on.
        fling_velocity_y = 0;
      }
    } else {
      stop_fling();
    }
  }

  // Fly-to.
  if (flying) {
    // Measured the short way round: with the target at 10 and the centre 10 short of the world's
    // right end, the offset is -20 and the flight crosses the seam.
    float ax = shortest_offset(fly_target_x, centre_x);
    float ay = centre_y - fly_target_y;
    float ux = fly_velocity_x;
    float uy = fly_velocity_y;
    spring(kFlyOmega, dt, ax, ux);
    spring(kFlyOmega, dt, ay, uy);
    if (zoom * length(ax, ay) < 0.2f && length(ux, uy) < 0.5f) {
      centre_x = wrap(fly_target_x);
      centre_y = fly_target_y;
      fly_velocity_x = 0;
      fly_velocity_y = 0;
      flying = false;
    } else {
      centre_x = wrap(fly_target_x + ax);
      centre_y = fly_target_y + ay;
      fly_velocity_x = ux;
      fly_velocity_y = uy;
      moving = true;
    }
  }

  // Zoom momentum.
  if (!recent && gesture) zoom_velocity = 0;
  if (!recent && !gesture && zoom_velocity != 0) {
    if (zoom < zoom_min() || zoom > zoom_max()) {
      bounce_velocity_zoom = std::clamp(zoom_velocity, -ZOOM_BOUNCE_LIMIT, ZOOM_BOUNCE_LIMIT);
      zoom_velocity = 0;
    } else if (std::abs(zoom_velocity) > 0.02f) {
      zoom_at(std::exp(dt * zoom_velocity));
      zoom_velocity *= std::exp(-kZoomDecay * dt);
      moving = true;
    } else {
      zoom_velocity = 0;
    }
  }

  // Settling back inside the limits.
  const float clamped_zoom = std::clamp(zoom, zoom_min(), zoom_max());
  const float w = std::log(zoom) - std::log(clamped_zoom);
  // Taken before the settling, so the frame that snaps into place still asks for one more.
  const bool pending = w != 0 || zoom * std::abs(centre_y - clamp_y(centre_y, zoom)) != 0 ||
                       bounce_velocity_y != 0 || bounce_velocity_zoom != 0;
  // Even an unfinished gesture settles once it has rested for 0.5 s.
  if (!dragging && pending && fling_velocity_y == 0 && !recent && zoom_velocity == 0 &&
      (!gesture || idle >= kGestureRest)) {
    float a = w;
    float u = bounce_velocity_zoom;
    spring(kSettleOmega, dt, a, u);
    float n = clamped_zoom;
    if (std::abs(a) < 0.001f && std::abs(u) < 0.005f) {
      bounce_velocity_zoom = 0;
    } else {
      n = std::exp(std::log(clamped_zoom) + a);
      bounce_velocity_zoom = u;
    }
    const float z = zoom;
    centre_x = wrap(centre_x + anchor_x / z - anchor_x / n);
    centre_y = centre_y + anchor_y / z - anchor_y / n;
    zoom = n;

    // The zoom has just changed, and the vertical range with it.
    const float p = clamp_y(centre_y, n);
    float edge = (centre_y - p) * n;
    float edge_velocity = bounce_velocity_y;
    spring(kSettleOmega, dt, edge, edge_velocity);
    if (std::abs(edge) < 0.2f && std::abs(edge_velocity) < 0.5f) {
      centre_y = p;
      bounce_velocity_y = 0;
    } else {
      centre_y = p + edge / n;
      bounce_velocity_y = edge_velocity;
    }
  }

  // A pinch's momentum waits out the first 0.03 s after the pinch: the
  // frames go on meanwhile, or it would never start.
  const bool momentum = zoom_velocity != 0;
  // The next motion then starts with dt 0 instead of counting the time at rest.
  if (!moving && !pending && !momentum) last_frame.reset();
  return moving || pending || momentum;
}

}  // namespace Sorvanel::map
