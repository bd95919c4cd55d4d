// The vector symbols of the window app: each kind's geometry in the unit
// square (x to the right, y downwards), the stroke width a kind draws with
// at a given side, and the filled warning sign. The painter scales the unit
// square to the smaller side of its bounds, at their top-left corner.
#pragma once

#include <cstdint>
#include <vector>

namespace Sorvanel::components::symbols {

enum class Kind : std::uint8_t {
  Search = 0,
  Broadcast = 1,
  Globe = 2,
  Filter = 3,
  Bars = 4,
  Map = 5,
  Network = 6,
  AppGrid = 7,
  Gear = 8,
  Contrast = 9,
  Lock = 10,
  Sidebar = 11,
  Trash = 12,
  Warning = 13,
  ArrowDown = 14,
  ArrowUp = 15,
  Device = 16,
  Shield = 17,
};

// A kind and a variant; only `Device` (the device class, 0 to 12) and
// `Shield` (0 no mark, 1 check, 2 question, else a slash) read the variant.
struct Symbol {
  std::uint8_t kind = 0;
  std::uint8_t variant = 0;
};

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
using Polyline = std::vector<Point>;

struct Dot {
  Point centre;
  float radius = 0;
};

// What one paint strokes and fills, built afresh for every paint.
struct Geometry {
  std::vector<Polyline> polylines;
  std::vector<Dot> dots;
};

// Primitives, angles in degrees growing clockwise on screen.
Polyline circle(Point c, float r);                          // 37 points
Polyline arc(Point c, float r, float a0, float a1, int n);  // n + 1 points
Polyline round_rect(float x, float y, float w, float h, float r);  // 41 points

// The stroked geometry of a kind; empty for `Warning` (a filled path) and
// for kinds above 17.
Geometry geometry(std::uint8_t kind, std::uint8_t variant);

// Stroke width in pixels at the given side.
float stroke_width(std::uint8_t kind, float side);

// Open polylines get round end caps; closed ones end on their first point.
bool is_open(const Polyline& line);

// The filled body of the padlock, drawn after its shackle.
Polyline lock_body();

// One step of a filled path: move, line or quadratic curve (with a control
// point) to `to`, or close the contour.
struct PathStep {
  enum class Op : std::uint8_t { Move, Line, Quad, Close };
  Op op = Op::Move;
  Point to;
  Point control;
};

// The warning sign: a rounded triangle with the exclamation mark's bar and
// dot as further contours, filled with the even-odd rule so that they are
// holes.
std::vector<PathStep> warning_path();

}  // namespace Sorvanel::components::symbols
