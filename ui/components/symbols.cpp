/*
 * Describes icons as polylines and dots in a unit square, with y growing downwards, so that one
 * description serves every size. `geometry` picks the shape for a kind, and the variant matters
 * only for devices and shields. The warning sign and the lock's body come from functions of their
 * own, so a painter has to combine these with `geometry` and `stroke_width`. Closed outlines
 * repeat their first point at the end, which is how `is_open` tells them from open strokes.
 */
#include "ui/components/symbols.h"

#include <cmath>
#include <numbers>

namespace Sorvanel::components::symbols {
namespace {

constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;

// Because y grows downwards, angles run clockwise on screen: 0 is right, 90 bottom, 180 left and
// 270 top.
Point on_circle(Point c, float r, float degrees) {
  return {c.x + r * std::cos(degrees * kDegree), c.y + r * std::sin(degrees * kDegree)};
}

Polyline line(Point a, Point b) { return {a, b}; }

// A line between two ring centres that stops `gap` short of each centre.
Polyline joining(Point a, Point b, float gap) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  // The two points must differ, as a length of 0 would divide by zero. In the network symbol a gap
  // of 0.2 around rings of radius 0.15 leaves 0.05 free between ring and line.
  const float length = std::hypot(dx, dy);
  const float ux = dx / length;
  const float uy = dy / length;
  return line({a.x + gap * ux, a.y + gap * uy}, {b.x - gap * ux, b.y - gap * uy});
}

Polyline shield_outline() {
  return {{0.5f, 0.04f}, {0.84f, 0.14f}, {0.88f, 0.18f}, {0.88f, 0.5f}, {0.83f, 0.67f},
          {0.72f, 0.81f}, {0.5f, 0.96f}, {0.28f, 0.81f}, {0.17f, 0.67f}, {0.12f, 0.5f},
          {0.12f, 0.18f}, {0.16f, 0.14f}, {0.5f, 0.04f}};
}

// Each entry lists its polylines first and then its dots as centre and radius. A variant without a
// case gives an empty geometry, so nothing is drawn for it.
Geometry device(std::uint8_t variant) {
  switch (variant) {
    case 0:  // router
      return {{round_rect(0.04f, 0.56f, 0.92f, 0.30f, 0.09f), line({0.2f, 0.56f}, {0.2f, 0.26f}),
               line({0.8f, 0.56f}, {0.8f, 0.26f})},
              {{{0.22f, 0.71f}, 0.04f}, {{0.36f, 0.71f}, 0.04f}}};
    case 1:  // computer
      return {{round_rect(0.04f, 0.12f, 0.92f, 0.62f, 0.09f), line({0.3f, 0.9f}, {0.7f, 0.9f})}, {}};
    case 2:  // media player
      return {{round_rect(0.04f, 0.30f, 0.92f, 0.40f, 0.12f)}, {{{0.5f, 0.5f}, 0.05f}}};
    case 3:  // speaker
      return {{round_rect(0.22f, 0.04f, 0.56f, 0.92f, 0.1f), circle({0.5f, 0.62f}, 0.17f)},
              {{{0.5f, 0.24f}, 0.06f}}};
    case 4:  // laptop
      return {{round_rect(0.14f, 0.16f, 0.72f, 0.52f, 0.06f), line({0.03f, 0.84f}, {0.97f, 0.84f})}, {}};
    case 5:  // television
      return {{round_rect(0.05f, 0.08f, 0.90f, 0.60f, 0.07f), line({0.5f, 0.68f}, {0.5f, 0.84f}),
               line({0.3f, 0.9f}, {0.7f, 0.9f})},
              {}};
    case 6:  // phone
      return {{round_rect(0.27f, 0.04f, 0.46f, 0.92f, 0.11f), line({0.43f, 0.83f}, {0.57f, 0.83f})}, {}};
    case 7:  // tablet
      return {{round_rect(0.10f, 0.06f, 0.80f, 0.88f, 0.1f), line({0.43f, 0.83f}, {0.57f, 0.83f})}, {}};
    case 8:  // game console
      // The corner radius of 0.24 is almost half the height of 0.52, which makes the ends nearly
      // semicircular.
      return {{round_rect(0.02f, 0.26f, 0.96f, 0.52f, 0.24f), line({0.26f, 0.4f}, {0.26f, 0.64f}),
               line({0.14f, 0.52f}, {0.38f, 0.52f})},
              {{{0.68f, 0.43f}, 0.05f}, {{0.8f, 0.58f}, 0.05f}}};
    case 9:  // printer
      return {{round_rect(0.26f, 0.06f, 0.48f, 0.26f, 0.04f), round_rect(0.05f, 0.32f, 0.90f, 0.36f, 0.09f),
               round_rect(0.26f, 0.54f, 0.48f, 0.38f, 0.04f)},
              {}};
    case 10:  // camera
      return {{round_rect(0.03f, 0.26f, 0.62f, 0.48f, 0.1f),
               {{0.7f, 0.5f}, {0.97f, 0.3f}, {0.97f, 0.7f}, {0.7f, 0.5f}}},
              {}};
    case 11:  // storage
      return {{round_rect(0.05f, 0.30f, 0.90f, 0.40f, 0.1f), line({0.2f, 0.5f}, {0.5f, 0.5f})},
              {{{0.76f, 0.5f}, 0.045f}}};
    case 12:  // smart-home device
      // The bulb sweeps 290 degrees in 29 steps of 10, from 125 over the top to 415, the same as
      // 55. This leaves a 70 degree opening centred on the bottom.
      return {{arc({0.5f, 0.38f}, 0.32f, 125, 415, 29), line({0.36f, 0.76f}, {0.64f, 0.76f}),
               line({0.42f, 0.92f}, {0.58f, 0.92f})},
              {}};
    default:
      return {};
  }
}

// The outline is common to all variants: 0 leaves it empty, 1 adds a tick, 2 a question mark, and
// every other value a diagonal stroke.
Geometry shield(std::uint8_t variant) {
  Geometry g{{shield_outline()}, {}};
  switch (variant) {
    case 0:
      break;
    case 1:
      g.polylines.push_back({{0.33f, 0.5f}, {0.45f, 0.62f}, {0.68f, 0.36f}});
      break;
    case 2: {
      // The hook starts at the left, passes over the top and ends at 400 degrees, which is 40, at
      // the lower right near (0.58, 0.45). The points added next lead it back to the middle, above
      // the dot.
      Polyline mark = arc({0.5f, 0.38f}, 0.11f, 180, 400, 22);
      mark.insert(mark.end(), {{0.55f, 0.47f}, {0.5f, 0.54f}, {0.5f, 0.58f}});
      g.polylines.push_back(std::move(mark));
      g.dots.push_back({{0.5f, 0.7f}, 0.04f});
      break;
    }
    default:
      g.polylines.push_back(line({0.33f, 0.31f}, {0.67f, 0.69f}));
      break;
  }
  return g;
}

Geometry gear() {
  Polyline outline;
  // 193 points from the loop, whose end is included, and one to close the outline.
  outline.reserve(194);
  for (int i = 0; i <= 192; ++i) {
    const float t = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 192.0f;
    // The cosine runs through eight periods per turn, one per tooth, with 24 points each. The tanh
    // flattens its peaks and valleys into tooth tops and gaps, so the radius swings between about
    // 0.33 and 0.47.
    const float radius = 0.4f + 0.07f * std::tanh(3.0f * std::cos(8.0f * t));
    outline.push_back({0.5f + radius * std::cos(t), 0.5f + radius * std::sin(t)});
  }
  // Repeats the first point exactly, since the sine and cosine of a full turn may differ from it
  // by rounding.
  outline.push_back(outline.front());
  return {{std::move(outline), circle({0.5f, 0.5f}, 0.14f)}, {}};
}

// Shades the right half of the ring with six vertical chords, from the centre line outwards.
Geometry contrast() {
  Geometry g{{circle({0.5f, 0.5f}, 0.44f)}, {}};
  for (int i = 0; i <= 5; ++i) {
    const float c = 0.396f * static_cast<float>(i) / 5.0f;
    // Half the chord's length by Pythagoras, where 0.1936 is the ring's radius 0.44 squared. The
    // last offset, 0.396, stays below that radius, so the root is of a positive number and that
    // chord still has a half length of about 0.19.
    const float half = std::sqrt(0.1936f - c * c);
    g.polylines.push_back(line({0.5f + c, 0.5f - half}, {0.5f + c, 0.5f + half}));
  }
  return g;
}

}  // namespace

// 36 steps of 10 degrees give 37 points, the last of them back at the start, so the ring counts as
// closed.
Polyline circle(Point c, float r) { return arc(c, r, 0, 360, 36); }

// Splits the sweep into n equal steps and returns n + 1 points with both ends included. n must be
// at least 1, as 0 would divide by zero. Angles may pass 360, which lets an arc run on across the
// right-hand side.
Polyline arc(Point c, float r, float a0, float a1, int n) {
  Polyline points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    points.push_back(on_circle(c, r, a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n)));
  }
  return points;
}

// Goes clockwise from the top of the upper right corner; the straight sides arise from joining the
// end of one corner to the start of the next. The radius should not exceed half the width or
// height, or the corner centres would change sides.
Polyline round_rect(float x, float y, float w, float h, float r) {
  Polyline points;
  points.reserve(41);
  const Point corners[] = {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}};
  const float starts[] = {270, 0, 90, 180};
  for (int corner = 0; corner < 4; ++corner) {
    // Ten points at steps of 10 degrees cover a quarter turn with both ends, so four corners give
    // 40 points and the closing one makes 41.
    for (int i = 0; i < 10; ++i) {
      points.push_back(on_circle(corners[corner], r, starts[corner] + 10.0f * static_cast<float>(i)));
    }
  }
  points.push_back(points.front());
  return points;
}

// The switch has no default: a number that matches no kind passes it and reaches the empty
// geometry at the end.
Geometry geometry(std::uint8_t kind, std::uint8_t variant) {
  switch (static_cast<Kind>(kind)) {
    case Kind::Search:
      return {{circle({0.42f, 0.42f}, 0.34f), line({0.67f, 0.67f}, {0.93f, 0.93f})}, {}};
    case Kind::Broadcast:
      // Two pairs of arcs, each spanning 84 degrees, centred on 0 degrees at the right and on 180
      // at the left.
      return {{arc({0.5f, 0.5f}, 0.26f, -42, 42, 9), arc({0.5f, 0.5f}, 0.48f, -42, 42, 9),
               arc({0.5f, 0.5f}, 0.26f, 138, 222, 9), arc({0.5f, 0.5f}, 0.48f, 138, 222, 9)},
              {{{0.5f, 0.5f}, 0.09f}}};
    case Kind::Globe: {
      // An ellipse as tall as the ring but only 0.2 to each side, so it touches the ring at top
      // and bottom.
      Polyline meridian;
      for (int a = 0; a <= 360; a += 10) {
        const float t = static_cast<float>(a) * kDegree;
        meridian.push_back({0.5f + 0.2f * std::cos(t), 0.5f + 0.46f * std::sin(t)});
      }
      return {{circle({0.5f, 0.5f}, 0.46f), line({0.04f, 0.5f}, {0.96f, 0.5f}), std::move(meridian)}, {}};
    }
    case Kind::Filter:
      return {{line({0.06f, 0.24f}, {0.94f, 0.24f}), line({0.22f, 0.5f}, {0.78f, 0.5f}),
               line({0.38f, 0.76f}, {0.62f, 0.76f})},
              {}};
    case Kind::Bars:
      return {{line({0.125f, 0.84f}, {0.125f, 0.58f}), line({0.375f, 0.84f}, {0.375f, 0.34f}),
               line({0.625f, 0.84f}, {0.625f, 0.48f}), line({0.875f, 0.84f}, {0.875f, 0.16f})},
              {}};
    case Kind::Map:
      return {{{{0.04f, 0.2f}, {0.36f, 0.08f}, {0.64f, 0.2f}, {0.96f, 0.08f}, {0.96f, 0.8f}, {0.64f, 0.92f},
                {0.36f, 0.8f}, {0.04f, 0.92f}, {0.04f, 0.2f}},
               line({0.36f, 0.08f}, {0.36f, 0.8f}),
               line({0.64f, 0.2f}, {0.64f, 0.92f})},
              {}};
    case Kind::Network: {
      const Point top{0.5f, 0.17f};
      const Point left{0.14f, 0.83f};
      const Point right{0.86f, 0.83f};
      return {{circle(top, 0.15f), circle(left, 0.15f), circle(right, 0.15f), joining(top, left, 0.2f),
               joining(left, right, 0.2f), joining(right, top, 0.2f)},
              {}};
    }
    case Kind::AppGrid:
      return {{round_rect(0.06f, 0.06f, 0.38f, 0.38f, 0.1f), round_rect(0.56f, 0.06f, 0.38f, 0.38f, 0.1f),
               round_rect(0.06f, 0.56f, 0.38f, 0.38f, 0.1f), round_rect(0.56f, 0.56f, 0.38f, 0.38f, 0.1f)},
              {}};
    case Kind::Gear:
      return gear();
    case Kind::Contrast:
      return contrast();
    // Gives the shackle only; the body comes from `lock_body`. The legs end at 0.52, below the
    // body's top edge at 0.44, so the two parts overlap and show no gap.
    case Kind::Lock: {
      Polyline shackle{{0.29f, 0.52f}};
      const Polyline bow = arc({0.5f, 0.28f}, 0.21f, 180, 360, 18);
      shackle.insert(shackle.end(), bow.begin(), bow.end());
      shackle.push_back({0.71f, 0.52f});
      return {{std::move(shackle)}, {}};
    }
    case Kind::Sidebar:
      return {{round_rect(0.04f, 0.12f, 0.92f, 0.76f, 0.18f), line({0.37f, 0.12f}, {0.37f, 0.88f})}, {}};
    case Kind::Trash:
      return {{line({0.08f, 0.22f}, {0.92f, 0.22f}),
               {{0.36f, 0.22f}, {0.39f, 0.07f}, {0.61f, 0.07f}, {0.64f, 0.22f}},
               {{0.19f, 0.22f}, {0.25f, 0.93f}, {0.75f, 0.93f}, {0.81f, 0.22f}},
               line({0.4f, 0.42f}, {0.42f, 0.74f}),
               line({0.6f, 0.42f}, {0.58f, 0.74f})},
              {}};
    case Kind::Warning:
      // Empty on purpose of the split: the sign's shape comes from `warning_path`, so drawing the
      // geometry alone shows nothing.
      return {};
    case Kind::ArrowDown:
      // The dot sits on the tip, where shaft and head meet. Its radius of 0.08 is half the arrow's
      // stroke width of 0.16.
      return {{line({0.5f, 0.08f}, {0.5f, 0.92f}), {{0.14f, 0.56f}, {0.5f, 0.92f}, {0.86f, 0.56f}}},
              {{{0.5f, 0.92f}, 0.08f}}};
    case Kind::ArrowUp:
      return {{line({0.5f, 0.92f}, {0.5f, 0.08f}), {{0.14f, 0.44f}, {0.5f, 0.08f}, {0.86f, 0.44f}}},
              {{{0.5f, 0.08f}, 0.08f}}};
    case Kind::Device:
      return device(variant);
    case Kind::Shield:
      return shield(variant);
  }
  return {};
}

float stroke_width(std::uint8_t kind, float side) {
  switch (static_cast<Kind>(kind)) {
    case Kind::Bars:
    case Kind::ArrowDown:
    case Kind::ArrowUp:
      return side * 0.16f;
    case Kind::Lock:
      return side * 0.13f;
    case Kind::Shield:
      return side * 0.085f;
    default:
      // Small symbols get a relatively thinner line: a side of 19 gives about 1.6, a side of 20
      // gives 2.2.
      return side * (side < 20.0f ? 0.085f : 0.11f);
  }
}

bool is_open(const Polyline& line) {
  if (line.size() < 2) return false;
  // Adds the horizontal and vertical distance between the ends. The tolerance of 0.01 is there
  // because a full circle's last point, computed by sine and cosine, may miss the first by
  // rounding.
  return std::abs(line.front().x - line.back().x) + std::abs(line.front().y - line.back().y) >= 0.01f;
}

Polyline lock_body() { return round_rect(0.12f, 0.44f, 0.76f, 0.52f, 0.14f); }

// Builds the triangle with rounded corners, then the bar and the dot of the exclamation mark as
// contours of their own. A quadratic step holds its end point first and its control point second;
// the control point lies out where the sharp corner would be.
std::vector<PathStep> warning_path() {
  using Op = PathStep::Op;
  std::vector<PathStep> path{
      {Op::Move, {0.4342f, 0.1948f}, {}},        {Op::Quad, {0.5658f, 0.1948f}, {0.5f, 0.08f}},
      {Op::Line, {0.9042f, 0.7852f}, {}},        {Op::Quad, {0.8384f, 0.90f}, {0.97f, 0.90f}},
      {Op::Line, {0.1616f, 0.90f}, {}},          {Op::Quad, {0.0958f, 0.7852f}, {0.03f, 0.90f}},
      {Op::Close, {}, {}},
  };
  // Needs at least one point, since it reads the first without a check. The closing step draws the
  // last side, so the points need not repeat their start.
  auto contour = [&path](const Polyline& points) {
    path.push_back({Op::Move, points.front(), {}});
    for (std::size_t i = 1; i < points.size(); ++i) path.push_back({Op::Line, points[i], {}});
    path.push_back({Op::Close, {}, {}});
  };
  // An upper half circle followed by a lower one; joining their ends gives the straight sides of
  // an upright capsule from 0.345 to 0.655.
  Polyline bar = arc({0.5f, 0.40f}, 0.055f, 180, 360, 10);
  const Polyline lower = arc({0.5f, 0.60f}, 0.055f, 0, 180, 10);
  bar.insert(bar.end(), lower.begin(), lower.end());
  contour(bar);
  Polyline dot;
  // Twenty points, 18 degrees apart, end at 342 because `contour` closes the circle. The dot
  // starts at 0.695, 0.04 below the bar.
  for (int i = 0; i < 20; ++i) dot.push_back(on_circle({0.5f, 0.75f}, 0.055f, 18.0f * static_cast<float>(i)));
  contour(dot);
  return path;
}

}  // namespace Sorvanel::components::symbols
