/*
 * Computes and paints what lies over the world map: a curved ribbon from home to each marker,
 * pulses moving along it, and the home dot, repeated in each visible copy of the world. Transform
 * turns world points into window points, and markers are taken in the position nearest home. The
 * nudges from label_offsets() go into both edge_chips() and paint(), so that arcs end where the
 * labels sit. Pulses::step() advances the animation and positions() turns it into arc parameters
 * for paint(). Marker order matters: only the first LABELLED_MARKERS get label space, edge chips
 * and full-strength ribbons.
 */
#include "ui/map/markers.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/map/viewport.h"

namespace Sorvanel::map {

namespace {

constexpr float kChipMargin = 6.0f;
constexpr float kChipSpacing = 13.0f;
constexpr float kMaxNudge = 14.0f;
constexpr int kArcSteps = 40;
// Halving a step of 1/40 sixteen times narrows the crossing to about 1/2,600,000 of the arc's
// parameter.
constexpr int kCrossingHalvings = 16;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): a two-byte letter counts
// once.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The window point of a marker in world copy k, nudge included.
Vec marker_point(const MarkerSet& set, std::size_t i, const Transform& transform, float nudge, int copy) {
  const Marker& m = set.markers[i];
  const Vec p = transform.to_window({nearest_to_home(set.home.x, m.x, transform.world_width), m.y}, copy);
  return {p.x, p.y + nudge};
}

// Markers beyond the end of the list have no nudge, so a short or empty list is allowed.
float nudge_of(const std::vector<float>& nudges, std::size_t i) { return i < nudges.size() ? nudges[i] : 0.0f; }

// Qt's geometry is in qreal.
QRectF rect(float x, float y, float width, float height) {
  return {static_cast<qreal>(x), static_cast<qreal>(y), static_cast<qreal>(width), static_cast<qreal>(height)};
}

QColor colour(std::uint32_t argb, float opacity) {
  QColor c = QColor::fromRgba(argb);
  // Opacity scales the colour's own alpha rather than replacing it.
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

}  // namespace

float Vec::length() const { return std::sqrt(x * x + y * y); }

Marker project_marker(std::string label, std::vector<std::pair<sorvanel_core::report::Place, std::uint64_t>> destinations,
                      std::vector<std::pair<std::string, std::uint64_t>> apps, float longitude, float latitude,
                      std::uint64_t received_bytes, std::uint64_t sent_bytes) {
  const WorldPoint p = project(longitude, latitude);
  return {std::move(label), std::move(destinations), std::move(apps), p.x, p.y, received_bytes, sent_bytes};
}

Vec Transform::to_window(WorldPoint p, int copy) const {
  const Vec o = offset();
  return {o.x + zoom * (p.x + static_cast<float>(copy) * world_width), o.y + zoom * p.y};
}

// One copy is added at each end because arcs can reach beyond their own copy. With the origin at
// 0, an offset of 100, copies 500 px wide and a canvas of 800, the floors are -1 and 1, so copies
// -2 to 2 are drawn.
std::pair<int, int> Transform::visible_copies() const {
  const float o = offset().x;
  const float copy_width = world_width * zoom;
  return {static_cast<int>(std::floor((origin.x - o) / copy_width)) - 1,
          static_cast<int>(std::floor((origin.x + size.x - o) / copy_width)) + 1};
}

// The result may lie outside the base world: in a world 1000 wide, home at 900 and a marker at 100
// give 1100, so the arc takes the short way round.
float nearest_to_home(float home_x, float x, float world_width) {
  return home_x + shortest_offset(home_x, x, world_width);
}

// An estimate from the character count, without font metrics: 10 characters give 74 px.
float chip_width(const std::string& label) { return static_cast<float>(characters(label)) * 5.6f + 18.0f; }

// The area in which a chip's centre may lie, so that the whole chip stays on the canvas; the
// bottom keeps 48 px free, the top 16.
Rect chip_inset(const Transform& transform, float half_width) {
  return {transform.origin.x + half_width + kChipMargin, transform.origin.y + 16.0f,
          transform.origin.x + transform.size.x - half_width - kChipMargin,
          transform.origin.y + transform.size.y - 48.0f};
}

// Places labels greedily: markers with more bytes go first and keep their place, and later ones
// move up or down around them. Results are stored by marker index, not by placing order.
std::vector<float> label_offsets(const MarkerSet& set, const Transform& transform) {
  const auto& markers = set.markers;
  std::vector<float> offsets(markers.size(), 0.0f);
  std::vector<std::size_t> order(markers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal markers in index order, so labels do not swap places between
  // calls.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return markers[a].bytes() > markers[b].bytes(); });
  struct Placed {
    float x, y, half_width;
  };
  std::vector<Placed> placed;
  const Vec o = transform.offset();
  for (std::size_t i : order) {
    if (i >= LABELLED_MARKERS) continue;
    const Marker& m = markers[i];
    const float x = o.x + transform.zoom * nearest_to_home(set.home.x, m.x, transform.world_width);
    const float y = o.y + transform.zoom * m.y;
    const float half_width = chip_width(m.label) / 2.0f;
    float push = 0;
    for (const Placed& p : placed) {
      if (std::abs(x - p.x) >= half_width + p.half_width) continue;
      const float d = std::abs(y + push - p.y);
      if (d >= kChipSpacing) continue;
      // The label moves away on the side it is already on. Against a chip at y = 100, a label at
      // 105 is pushed by 8 to 113, and one at 95 by -8 to 87.
      if (y + push >= p.y) {
        push += kChipSpacing - d;
      } else {
        push -= kChipSpacing - d;
      }
    }
    // In a crowd, labels may still overlap: staying within 14 px of the marker comes first.
    push = std::clamp(push, -kMaxNudge, kMaxNudge);
    offsets[i] = push;
    placed.push_back({x, y + push, half_width});
  }
  return offsets;
}

// The exact step of a critically damped spring pulling the offset to zero, so a long dt cannot
// make it overshoot into instability. f is taken from the old values before either is overwritten.
// With omega 10, dt 0.1, offset 1 and velocity 0, the offset becomes about 0.74 and the velocity
// about -3.68.
void ease(float omega, float dt, float& offset, float& velocity) {
  const float c = std::exp(-omega * dt);
  const float f = velocity + omega * offset;
  offset = c * (offset + dt * f);
  velocity = c * (velocity - omega * dt * f);
}

Arc Arc::between(Vec home, Vec marker, std::size_t marker_index) {
  const Vec d = marker - home;
  // The minimum of 1 avoids dividing by zero when the marker lies on home.
  const float l = std::max(d.length(), 1.0f);
  // The index selects one of five bends from -1 to 1, which fans out arcs to neighbouring markers;
  // changing a marker's index changes its curve.
  const float side = (static_cast<float>(marker_index % 5) - 2.0f) * 0.5f;
  const float bend = 0.09f * l * side;
  const float lift = 0.22f * l;
  const Vec normal{-d.y, d.x};
  // Window y grows downwards, so subtracting the lift raises the arc. For a marker 200 px to the
  // right with index 4, the bend is 18 and the lift 44: the control points are home + (50, -26)
  // and home + (150, -44).
  return {home, home + 0.25f * d + (bend / l) * normal - Vec{0, lift}, home + 0.75f * d - Vec{0, lift}, marker};
}

// A cubic Bezier curve: t = 0 is home and t = 1 the marker.
Vec Arc::at(float t) const {
  const float u = 1 - t;
  return (u * u * u) * p0 + (3 * u * u * t) * p1 + (3 * u * t * t) * p2 + (t * t * t) * p3;
}

// Returns one entry per marker, in the same order. An entry stays unplaced when the marker's own
// label fits in some visible copy, when the marker is past the labelled ones, or when no arc
// leaves the inset.
std::vector<EdgeChip> edge_chips(const MarkerSet& set, const std::vector<float>& nudges, const Transform& transform) {
  std::vector<EdgeChip> chips(set.markers.size());
  const auto [first, last] = transform.visible_copies();
  for (std::size_t i = 0; i < set.markers.size() && i < LABELLED_MARKERS; ++i) {
    const Rect inset = chip_inset(transform, chip_width(set.markers[i].label) / 2.0f);
    const float nudge = nudge_of(nudges, i);
    bool on_marker = false;
    for (int k = first; k <= last && !on_marker; ++k) on_marker = inset.contains(marker_point(set, i, transform, nudge, k));
    if (on_marker) continue;
    // The first copy with a crossing wins, so a marker gets at most one edge chip.
    for (int k = first; k <= last && !chips[i].placed; ++k) {
      const Arc arc = Arc::between(transform.to_window(set.home, k), marker_point(set, i, transform, nudge, k), i);
      for (int j = 1; j <= kArcSteps; ++j) {
        float inside = static_cast<float>(j - 1) / kArcSteps;
        float outside = static_cast<float>(j) / kArcSteps;
        // Looks for a step that goes from inside to outside; an arc that starts outside and enters
        // first is still followed to its exit.
        if (!inset.contains(arc.at(inside)) || inset.contains(arc.at(outside))) continue;
        for (int h = 0; h < kCrossingHalvings; ++h) {
          const float mid = (inside + outside) / 2.0f;
          (inset.contains(arc.at(mid)) ? inside : outside) = mid;
        }
        // The inside end of the bisection is used, so the chip's centre satisfies the inset test.
        chips[i] = {true, arc.at(inside)};
        break;
      }
    }
  }
  return chips;
}

// Places a marker between the smallest and largest on a logarithmic scale: with extremes of 999
// and 999,999 bytes, 31,622 bytes gives about 0.5.
float weight_fraction(const MarkerSet& set, std::size_t index) {
  float lo = 0;
  float hi = std::log(2.0f);
  if (!set.markers.empty()) {
    const auto [smallest, largest] = std::ranges::minmax(set.markers, {}, &Marker::bytes);
    lo = std::log(static_cast<float>(smallest.bytes()) + 1.0f);
    hi = std::log(static_cast<float>(largest.bytes()) + 1.0f);
  }
  // When all markers are equal the span would be zero; the floor makes them all 0 instead of
  // dividing by it.
  const float span = std::max(hi - lo, 0.001f);
  const float bytes = index < set.markers.size() ? static_cast<float>(set.markers[index].bytes()) : 0.0f;
  return std::clamp((std::log(bytes + 1.0f) - lo) / span, 0.0f, 1.0f);
}

// Widths run from 1.3 to 4.5 before scaling. With a card open, the others fade with its progress,
// down to 0.15 for labelled markers, while the selected one is at full opacity from the start,
// labelled or not.
MarkerStyle marker_style(const MarkerSet& set, std::size_t index, std::optional<std::pair<std::size_t, float>> card) {
  const float f = 1.3f + 3.2f * weight_fraction(set, index);
  const bool labelled = index < LABELLED_MARKERS;
  if (!card) return labelled ? MarkerStyle{f, 1.0f} : MarkerStyle{0.6f * f, 0.45f};
  const auto [selected, progress] = *card;
  if (index == selected) return {1.3f * f, 1.0f};
  const float dim = 1.0f - 0.85f * progress;
  return labelled ? MarkerStyle{f, dim} : MarkerStyle{0.6f * f, 0.45f * dim};
}

float smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }

std::vector<Vec> ribbon(const Arc& arc, float weight) {
  std::vector<Vec> left;
  std::vector<Vec> right;
  left.reserve(kArcSteps + 1);
  right.reserve(kArcSteps + 1);
  for (int j = 0; j <= kArcSteps; ++j) {
    const float s = static_cast<float>(j) / kArcSteps;
    // Squaring bunches the samples near home, where the width changes fastest: the halfway sample
    // sits at t = 0.25.
    const float t = s * s;
    const Vec centre = arc.at(t);
    const Vec tangent = arc.at(std::min(t + 0.002f, 1.0f)) - arc.at(std::max(t - 0.002f, 0.0f));
    const float g = (centre - arc.p0).length();
    // The ribbon starts at zero width, swells over the first 80 px from home and narrows towards
    // the marker: a weight of 4.5 ends 1.575 px wide on a longer arc.
    const float half_width = weight * smoothstep(std::min(g / 80.0f, 1.0f)) * (1.0f - 0.65f * s) * 0.5f;
    // The floor guards against a zero-length tangent when points coincide.
    const Vec normal = (1.0f / std::max(tangent.length(), 0.001f)) * Vec{-tangent.y, tangent.x};
    left.push_back(centre + half_width * normal);
    right.push_back(centre - half_width * normal);
  }
  // One side forwards and the other backwards make a single closed outline of 82 points.
  left.insert(left.end(), right.rbegin(), right.rend());
  return left;
}

// An xorshift generator. Its state must not be zero, since zero would repeat for ever. Dropping 8
// bits leaves 24, which a float holds exactly, so the result stays below 1.
float Pulses::uniform() {
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return static_cast<float>(random_ >> 8) * 0x1p-24f;
}

// Pulses per second for a traffic rate: 10,000 gives 1.2 and 1,000,000 gives 2.4, with a ceiling
// of 4.
float spawn_rate(float rate) {
  if (rate < 1000.0f) return 0.6f;
  return std::min(0.6f + 0.6f * std::log10(rate / 1000.0f), 4.0f);
}

// Ages and removes old pulses, smooths the rates, then starts new pulses. With live null, the
// rates decay to nothing while existing pulses run out. The result stays true until both are gone,
// so the caller can tell when the animation is over.
bool Pulses::step(const std::unordered_map<std::string, Rates>* live, const MarkerSet& set, float dt) {
  for (Pulse& p : pulses_) p.age += dt;
  std::erase_if(pulses_, [](const Pulse& p) { return p.age >= p.duration; });

  // The exponential makes smoothing independent of the frame rate: after 0.6 s about 63% of a
  // change has been taken up, however many steps that took.
  const float l = 1.0f - std::exp(-dt / 0.6f);
  for (auto& [label, rates] : smoothed_) {
    Rates target;
    if (live != nullptr) {
      if (auto it = live->find(label); it != live->end()) target = it->second;
    }
    rates.received += l * (target.received - rates.received);
    rates.sent += l * (target.sent - rates.sent);
  }
  if (live != nullptr) {
    // Done after the smoothing, so a new label starts at its live rate instead of climbing from
    // zero; known labels are left alone.
    for (const auto& [label, rates] : *live) smoothed_.try_emplace(label, rates);
  }
  // Below 300 a direction starts no pulses, but the label is kept until both directions are under
  // 150, so a rate near the limit keeps its smoothed value.
  std::erase_if(smoothed_, [](const auto& entry) { return entry.second.received < 150.0f && entry.second.sent < 150.0f; });

  for (const auto& [label, rates] : smoothed_) {
    for (const auto& [direction, rate] : {std::pair{Pulse::Direction::Incoming, rates.received},
                                          std::pair{Pulse::Direction::Outgoing, rates.sent}}) {
      if (rate < 300.0f) continue;
      const float expected = dt * spawn_rate(rate);
      const float whole = std::floor(expected);
      // The fraction becomes a chance, so the average is right at short steps: 0.016 s at 1.2 per
      // second starts a pulse in about 1.9% of steps.
      const int count = static_cast<int>(whole) + (uniform() < expected - whole ? 1 : 0);
      for (int n = 0; n < count && pulses_.size() < MAX_PULSES; ++n) {
        const auto marker = std::ranges::find(set.markers, label, &Marker::label);
        if (marker == set.markers.end()) break;
        const float dx = shortest_offset(set.home.x, marker->x, WORLD_WIDTH);
        const float dy = marker->y - set.home.y;
        // Travel time grows with world distance, 440 units taking 2 s, within 0.8 to 6 s; the
        // random factor below varies it by up to 10%.
        const float base = std::clamp(std::sqrt(dx * dx + dy * dy) / 220.0f, 0.8f, 6.0f);
        const float u1 = uniform();
        const float u2 = uniform();
        // A random starting age within the step keeps pulses born together from moving in
        // lockstep.
        pulses_.push_back({label, dt * u2, base * (0.9f + 0.2f * u1), direction});
      }
    }
  }
  return !pulses_.empty() || !smoothed_.empty();
}

std::vector<Pulses::Position> Pulses::positions(const std::unordered_map<std::string, std::size_t>& marker_of_label) const {
  std::vector<Position> out;
  for (const Pulse& p : pulses_) {
    auto it = marker_of_label.find(p.label);
    if (it == marker_of_label.end()) continue;
    const float c = p.age / p.duration;
    // Arcs run from home to marker, so incoming pulses travel them backwards.
    const float t = p.direction == Pulse::Direction::Outgoing ? c : 1.0f - c;
    // Fades in over the first 12% of the life and out over the last: at 6% the fade is 0.5.
    const float fade = std::clamp(std::min(c / 0.12f, (1.0f - c) / 0.12f), 0.0f, 1.0f);
    out.push_back({it->second, t, fade, p.direction});
  }
  return out;
}

PaintColours PaintColours::for_dark(bool dark) {
  auto hsl = [](float h, float s, float l) { return QColor::fromHslF(h, s, l).rgba(); };
  return {dark ? hsl(0.54f, 0.65f, 0.68f) : hsl(0.555f, 0.72f, 0.38f), hsl(0.6f, 0.95f, 0.52f),
          hsl(0.54f, 0.9f, 0.94f)};
}

// Paints in layers over all copies: ribbons, then pulses, then home, so that home is never covered
// by an arc from a neighbouring copy.
void paint(QPainter& painter, const MarkerSet& set, const Transform& transform,
           std::optional<std::pair<std::size_t, float>> card, const std::vector<float>& nudges,
           const std::vector<Pulses::Position>& pulses, const QImage* glow, const PaintColours& colours) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const auto [first, last] = transform.visible_copies();
  auto arc_of = [&](std::size_t i, int copy) {
    return Arc::between(transform.to_window(set.home, copy), marker_point(set, i, transform, nudge_of(nudges, i), copy), i);
  };

  for (int k = first; k <= last; ++k) {
    // Counts down so that the first markers are painted last, on top of the rest; the form of the
    // loop also handles an empty set with an unsigned index.
    for (std::size_t i = set.markers.size(); i-- > 0;) {
      const MarkerStyle style = marker_style(set, i, card);
      QPolygonF polygon;
      for (const Vec& p : ribbon(arc_of(i, k), style.weight)) polygon << QPointF(static_cast<qreal>(p.x), static_cast<qreal>(p.y));
      painter.setBrush(colour(colours.marker, style.opacity));
      painter.drawPolygon(polygon);
    }
  }

  for (int k = first; k <= last; ++k) {
    for (const Pulses::Position& pulse : pulses) {
      if (pulse.marker >= set.markers.size()) continue;
      float a = pulse.fade;
      // The same dimming as in marker_style(), so pulses fade together with their ribbons.
      if (card && card->first != pulse.marker) a *= 1.0f - 0.85f * card->second;
      if (a < 0.02f) continue;
      const Arc arc = arc_of(pulse.marker, k);
      const float q = 0.9f * (1.3f + 3.2f * weight_fraction(set, pulse.marker));
      // Follows the ribbon's swelling and taper, but never falls below 1.6 px, so a pulse still
      // shows at home, where the ribbon has no width.
      auto size = [&](float v) {
        return 1.6f + q * smoothstep(std::min((arc.at(v) - arc.p0).length() / 80.0f, 1.0f)) * (1.0f - 0.65f * v);
      };
      auto draw_glow = [&](float v, float side) {
        if (glow == nullptr || v < 0.0f || v > 1.0f) return;
        const Vec c = arc.at(v);
        painter.drawImage(rect(c.x - side / 2, c.y - side / 2, side, side), *glow);
      };
      // The trail lies behind the motion: at smaller t for outgoing pulses, at larger t for
      // incoming ones.
      const float behind = pulse.direction == Pulse::Direction::Outgoing ? -1.0f : 1.0f;
      struct Trail {
        float offset, scale, strength;
      };
      for (const Trail& trail : {Trail{0.05f, 0.5f, 0.35f}, {0.035f, 0.65f, 0.5f}, {0.02f, 0.8f, 0.7f}}) {
        const float v = pulse.t + behind * trail.offset;
        if (v < 0.0f || v > 1.0f) continue;
        // Strength changes the sprite's size, not its opacity: a faint pulse shrinks towards 45%
        // of the full side.
        draw_glow(v, size(v) * trail.scale * 3.0f * (std::min(trail.strength * a, 1.0f) * 0.55f + 0.45f) * 2.0f);
      }
      const float head = size(pulse.t);
      draw_glow(pulse.t, head * 3.0f * (std::min(a, 1.0f) * 0.55f + 0.45f) * 2.0f);
      const Vec c = arc.at(pulse.t);
      painter.setBrush(colour(colours.particle, 0.95f * a));
      const float core = 0.8f * head;
      // The radius is half the core's side, which makes the rounded square a circle.
      painter.drawRoundedRect(rect(c.x - core / 2, c.y - core / 2, core, core), static_cast<qreal>(0.4f * head),
                              static_cast<qreal>(0.4f * head));
    }
  }

  for (int k = first; k <= last; ++k) {
    const Vec h = transform.to_window(set.home, k);
    // The dot at the end of each pass sets a white pen, so it is cleared again before the next
    // copy's halo and shadow.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(colours.home, 0.15f));
    painter.drawRoundedRect(rect(h.x - 15, h.y - 15, 30, 30), 15, 15);
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.14f);
    painter.setBrush(shadow);
    painter.drawRoundedRect(rect(h.x - 9.5f, h.y + 1.5f - 9.5f, 19, 19), 9.5, 9.5);
    painter.setBrush(colour(colours.home, 1.0f));
    painter.setPen(QPen(Qt::white, 2.5));
    painter.drawRoundedRect(rect(h.x - 7.5f, h.y - 7.5f, 15, 15), 7.5, 7.5);
  }
  painter.restore();
}

}  // namespace Sorvanel::map
