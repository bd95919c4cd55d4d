// The geometry behind the custom-drawn canvases: which table rows are laid
// out at all, the callout's notch, the repeating world-map tiles and the
// parts of a box's shadow that are painted.
#pragma once

#include <array>
#include <optional>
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

// How much of the shadow's colour the shader gives the point (x, y) of the
// item, from 0 to 1: the same sums, worked out the same way.
float shadow_amount(const ShadowShape& shape, float x, float y);

// A large shadow as a small picture of its amounts, cut in nine: the
// corners as they are, and one column and one row for the middle of the
// edges, where the shadow changes only across the edge. Away from its
// corners by its radius, spread, offset and three widths of the blur, a
// shadow's amount no longer changes along the edge, so the picture is
// exact wherever it is stretched. An item too short for that along one
// axis has the picture's every texel along it. The texels' centres fall on
// the pixels' centres of a box whose edges lie between pixels (elsewhere
// the picture is sampled between them).
struct ShadowPatches {
  int edge_x = 0;  // texels of each side before the middle column
  int edge_y = 0;
  int columns = 0;
  int rows = 0;
  // The size of the item the picture is made for: it serves any item at
  // least as large along a stretched axis.
  float made_width = 0;
  float made_height = 0;
  // The item's width (height) when the picture has all of it, else 0.
  float whole_width = 0;
  float whole_height = 0;
  // Where the first texel's centre lies in the item.
  float phase_x = 0.5f;
  float phase_y = 0.5f;
  std::vector<float> amounts;  // row by row, at the texels' centres
};

// The patches of a blurred shadow whose box lies in the middle of its item,
// when the item is long enough for them along at least one axis and the
// picture stays small; nothing otherwise.
std::optional<ShadowPatches> shadow_patches(const ShadowShape& shape);

// Whether the picture serves the shadow: made for the same shadow on an
// item at most as large (as large along an axis it has whole).
bool patches_fit(const ShadowShape& shape, const ShadowPatches& patches);

// A rectangle of the item with the texels it shows: the corner parts of
// the picture one to one, the middle column or row stretched (a width or
// height of 0 in texels).
struct PatchPart {
  Rect at;
  Rect texels;
};

// The shadow's parts (shadow_parts) cut where the picture's parts meet,
// each with its texels; the middle of the item left out as well when the
// shadow adds less than a quarter of a colour level there.
std::vector<PatchPart> shadow_patch_parts(const ShadowShape& shape, const ShadowPatches& patches);

}  // namespace Sorvanel::components::canvas
