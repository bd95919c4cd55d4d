// The geometry behind the custom-drawn canvases: which table rows are laid
// out at all, the callout's notch and the repeating world-map tiles.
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

}  // namespace Sorvanel::components::canvas
