// The geometry behind the custom-drawn canvases: which table rows are laid
// out at all, the callout's notch, the repeating world-map tiles and the
// parts of a box's shadow that are painted.
#pragma once

#include <array>
#include <vector>

#include "ui/components/symbols.h"

namespace Sorvanel::components::canvas {

struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A row is laid out and painted only when it overlaps the visible area on
// both axes; touching its edge is not enough.
bool row_visible(const Rect& row, const Rect& visible);

// The notch under a callout: top-left, top-right, middle of the bottom edge.
std::array<symbols::Point, 3> notch(const Rect& bounds);

// The map picture repeats sideways so that the map wraps at the date line:
// one rectangle per tile that the bounds reach. `scale` is the zoom, `pan`
// the view centre in world units, `picture` the picture's size in them.
std::vector<Rect> map_tiles(const Rect& bounds, float scale, symbols::Point picture, symbols::Point pan);

// A rounded box's shadow as its item draws it (the shadow shader's
// parameters), in the coordinates of the item, which is `width` x `height`
// with `box` inside it.
struct ShadowShape {
  float width = 0;
  float height = 0;
  Rect box;
  float radius = 0;
  float offset_x = 0;
  float offset_y = 0;
  float sigma = 0;  // the blur's deviation
  float spread = 0;
  bool inset = false;
  float alpha = 1;  // the colour's
};

// The parts of the item a shadow paints, as rectangles that tile them
// without overlapping: the ring around the part where the shader leaves
// every pixel as it is (a drop shadow is never drawn under its box, and a
// sharp inset shadow reaches only its offset and spread into the box), or
// the whole item when there is no such part; nothing when the colour is
// transparent. The ring keeps a pixel's margin to that part, so the pixels
// painted are the same as the whole item's.
std::vector<Rect> shadow_parts(const ShadowShape& shape);

}  // namespace Sorvanel::components::canvas
