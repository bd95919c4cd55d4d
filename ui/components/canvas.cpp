#include "ui/components/canvas.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components::canvas {

bool row_visible(const Rect& row, const Rect& visible) {
  return visible.x < row.x + row.w && row.x < visible.x + visible.w && visible.y < row.y + row.h &&
         row.y < visible.y + visible.h;
}

std::array<symbols::Point, 3> notch(const Rect& b) {
  return {{{b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w / 2, b.y + b.h}}};
}

std::vector<Rect> map_tiles(const Rect& bounds, float scale, symbols::Point picture, symbols::Point pan) {
  const float width = picture.x * scale;
  const float height = picture.y * scale;
  if (!(width > 0)) return {};
  const float origin_x = bounds.x + bounds.w / 2 - pan.x * scale;
  const float origin_y = bounds.y + bounds.h / 2 - pan.y * scale;
  const auto first = static_cast<long>(std::floor((bounds.x - origin_x) / width));
  const auto last = static_cast<long>(std::floor((bounds.x + bounds.w - origin_x) / width));
  std::vector<Rect> tiles;
  for (long i = first; i <= last; ++i) {
    tiles.push_back({origin_x + width * static_cast<float>(i), origin_y, width, height});
  }
  return tiles;
}

namespace {

// The shader's corner radius of a box of half size (hw, hh).
float corner(float radius, float hw, float hh) { return std::max(0.0f, std::min(radius, std::min(hw, hh))); }

// The part of the item where the shadow adds nothing, or an empty rect.
Rect shadow_hole(const ShadowShape& s) {
  const float hw = s.box.w / 2;
  const float hh = s.box.h / 2;
  float cx = s.box.x + hw;
  float cy = s.box.y + hh;
  float inner_w = 0;
  float inner_h = 0;
  if (!s.inset) {
    // Under the box: its pixels more than the corner radius and a half
    // pixel in are wholly inside it.
    const float r = corner(s.radius, hw, hh);
    inner_w = hw - r - 1;
    inner_h = hh - r - 1;
  } else {
    // Only a sharp inset shadow leaves pixels alone: those wholly inside
    // the box moved by the offset and shrunk by the spread. A blurred one
    // covers the moved box a little less than wholly everywhere.
    if (!(s.sigma < 0.05f)) return {};
    const float sw = hw - s.spread;
    const float sh = hh - s.spread;
    const float r = corner(s.radius - s.spread, sw, sh);
    cx += s.offset_x;
    cy += s.offset_y;
    inner_w = sw - r - 1;
    inner_h = sh - r - 1;
  }
  if (inner_w <= 0 || inner_h <= 0) return {};
  const float left = std::max(0.0f, cx - inner_w);
  const float top = std::max(0.0f, cy - inner_h);
  const float right = std::min(s.width, cx + inner_w);
  const float bottom = std::min(s.height, cy + inner_h);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

}  // namespace

std::vector<Rect> shadow_parts(const ShadowShape& s) {
  if (!(s.alpha > 0) || !(s.width > 0) || !(s.height > 0)) return {};
  const Rect hole = shadow_hole(s);
  if (hole.w <= 0 || hole.h <= 0) return {{0, 0, s.width, s.height}};
  const float bottom = hole.y + hole.h;
  const float right = hole.x + hole.w;
  std::vector<Rect> parts;
  const auto add = [&](Rect r) {
    if (r.w > 0 && r.h > 0) parts.push_back(r);
  };
  add({0, 0, s.width, hole.y});
  add({0, hole.y, hole.x, hole.h});
  add({right, hole.y, s.width - right, hole.h});
  add({0, bottom, s.width, s.height - bottom});
  return parts;
}

}  // namespace Sorvanel::components::canvas
