#include "ui/components/canvas.h"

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

}  // namespace Sorvanel::components::canvas
