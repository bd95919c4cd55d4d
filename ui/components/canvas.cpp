#include "ui/components/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// The shader's functions, as it writes them.
float rounded_box(float px, float py, float bx, float by, float r) {
  r = std::min(r, std::min(bx, by));
  const float qx = std::abs(px) - bx + r;
  const float qy = std::abs(py) - by + r;
  return std::min(std::max(qx, qy), 0.0f) + std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) - r;
}

float gaussian(float x, float s) {
  constexpr float kPi = 3.141592653589793f;
  return std::exp(-(x * x) / (2.0f * s * s)) / (std::sqrt(2.0f * kPi) * s);
}

float erf_of(float x) {
  const float s = x < 0 ? -1.0f : (x > 0 ? 1.0f : 0.0f);
  const float a = std::abs(x);
  float v = 1.0f + (0.278393f + (0.230389f + 0.078108f * (a * a)) * a) * a;
  v *= v;
  return s - s / (v * v);
}

float shadow_x(float x, float y, float s, float corner, float hx, float hy) {
  const float delta = std::min(hy - corner - std::abs(y), 0.0f);
  const float curved = hx - corner + std::sqrt(std::max(0.0f, corner * corner - delta * delta));
  const float k = std::sqrt(0.5f) / s;
  const float low = 0.5f + 0.5f * erf_of((x - curved) * k);
  const float high = 0.5f + 0.5f * erf_of((x + curved) * k);
  return high - low;
}

// How much of the box (centre c, half size h, radius r) covers p, blurred.
float coverage(float px, float py, float cx, float cy, float hx, float hy, float r, float sigma) {
  r = std::max(std::min(r, std::min(hx, hy)), 0.0f);
  if (sigma < 0.05f) return std::clamp(0.5f - rounded_box(px - cx, py - cy, hx, hy, r), 0.0f, 1.0f);
  px -= cx;
  py -= cy;
  const float low = py - hy;
  const float high = py + hy;
  const float start = std::clamp(-3.0f * sigma, low, high);
  const float end = std::clamp(3.0f * sigma, low, high);
  const float step = (end - start) / 6.0f;
  float y = start + step * 0.5f;
  float value = 0;
  for (int i = 0; i < 6; ++i) {
    value += shadow_x(px, py - y, sigma, r, hx, hy) * gaussian(y, sigma) * step;
    y += step;
  }
  return value;
}

// Where a span of an item, wholly within one part of the picture, falls in
// it, in texels: the pixels' centres on the texels' centres, the middle on
// the middle texel. An axis drawn whole has no middle; along a stretched
// one, the far side lies `shift` further in the item than in the picture.
std::pair<float, float> texels_of(float from, float to, int edge, float phase, float shift, bool whole) {
  const auto e = static_cast<float>(edge);
  const float centre = (from + to) / 2;
  if (whole || centre < e + phase - 0.5f) return {from - phase + 0.5f, to - phase + 0.5f};
  if (centre > e + 0.5f + phase + shift) return {from - shift - phase + 0.5f, to - shift - phase + 0.5f};
  return {e + 0.5f, e + 0.5f};
}

float fraction(float v) { return v - std::floor(v); }

}  // namespace

float shadow_amount(const ShadowShape& s, float x, float y) {
  const float hx = s.box.w * 0.5f;
  const float hy = s.box.h * 0.5f;
  const float cx = s.box.x + hx;
  const float cy = s.box.y + hy;
  const float inside = std::clamp(0.5f - rounded_box(x - cx, y - cy, hx, hy, s.radius), 0.0f, 1.0f);
  if (s.inset) {
    return inside * (1.0f - coverage(x, y, cx + s.offset_x, cy + s.offset_y, hx - s.spread, hy - s.spread,
                                     s.radius - s.spread, s.sigma));
  }
  return (1.0f - inside) *
         coverage(x, y, cx + s.offset_x, cy + s.offset_y, hx + s.spread, hy + s.spread, s.radius + s.spread, s.sigma);
}

namespace {

// The box in the middle of the item, as the shadow item lays it out.
bool centred(const ShadowShape& s) {
  const float right = s.width - s.box.x - s.box.w;
  const float bottom = s.height - s.box.y - s.box.h;
  return std::abs(right - s.box.x) <= 0.01f && std::abs(bottom - s.box.y) <= 0.01f;
}

}  // namespace

bool patches_fit(const ShadowShape& s, const ShadowPatches& p) {
  const auto fits = [](float size, float made, bool whole) {
    return whole ? std::abs(size - made) < 0.001f : size >= made;
  };
  return centred(s) && fits(s.width, p.made_width, p.whole_width > 0) &&
         fits(s.height, p.made_height, p.whole_height > 0);
}

std::optional<ShadowPatches> shadow_patches(const ShadowShape& s) {
  // A sharp shadow is cheap to shade, and drawn from a picture it would
  // lose its edge wherever it is not on the pixels the picture was made for.
  if (!centred(s) || s.sigma < 0.05f || !(s.width > 0) || !(s.height > 0)) return std::nullopt;
  const float margin = std::max(s.radius, 0.0f) + std::abs(s.spread) +
                       std::max(std::abs(s.offset_x), std::abs(s.offset_y)) + 6 * std::max(s.sigma, 0.0f) + 3;
  // Along one axis: the picture is made for the shortest item whose box,
  // a whole number of pixels long as the item's, leaves the middle texel
  // the margin to both ends; a shorter item has every texel of it.
  struct Axis {
    int edge;
    int count;
    float phase;
    float made;
    float whole;
  };
  const auto axis = [&](float size, float start) {
    Axis a{static_cast<int>(std::ceil(start + margin)), 0, fraction(start + 0.5f), 0, 0};
    const float box = std::ceil(margin + static_cast<float>(a.edge) + a.phase - start) + 1;
    a.made = box + 2 * start;
    if (size < a.made) {
      a.made = size;
      a.whole = size;
    }
    a.count = static_cast<int>(std::ceil(a.made - a.phase));
    if (a.whole > 0) a.edge = a.count;
    return a;
  };
  const Axis x = axis(s.width, s.box.x);
  const Axis y = axis(s.height, s.box.y);
  // Worth it only for a shadow stretched along an axis, and only while the
  // picture stays small.
  constexpr long kMostTexels = 160'000;
  if ((x.whole > 0 && y.whole > 0) || static_cast<long>(x.count) * y.count > kMostTexels) return std::nullopt;
  ShadowPatches p;
  p.edge_x = x.edge;
  p.edge_y = y.edge;
  p.columns = x.count;
  p.rows = y.count;
  p.phase_x = x.phase;
  p.phase_y = y.phase;
  p.made_width = x.made;
  p.made_height = y.made;
  p.whole_width = x.whole;
  p.whole_height = y.whole;
  // The same shadow on the item the picture is made for.
  ShadowShape small = s;
  small.width = x.made;
  small.height = y.made;
  small.box.w = small.width - 2 * s.box.x;
  small.box.h = small.height - 2 * s.box.y;
  p.amounts.resize(static_cast<std::size_t>(p.columns) * static_cast<std::size_t>(p.rows));
  for (int row = 0; row < p.rows; ++row) {
    for (int column = 0; column < p.columns; ++column) {
      p.amounts[static_cast<std::size_t>(row) * static_cast<std::size_t>(p.columns) +
                static_cast<std::size_t>(column)] =
          shadow_amount(small, static_cast<float>(column) + p.phase_x, static_cast<float>(row) + p.phase_y);
    }
  }
  return p;
}

std::vector<PatchPart> shadow_patch_parts(const ShadowShape& s, const ShadowPatches& p) {
  const auto ex = static_cast<float>(p.edge_x);
  const auto ey = static_cast<float>(p.edge_y);
  const float shift_x = s.width - p.made_width;
  const float shift_y = s.height - p.made_height;
  const float xs[] = {ex + p.phase_x - 0.5f, ex + 0.5f + p.phase_x + shift_x};
  const float ys[] = {ey + p.phase_y - 0.5f, ey + 0.5f + p.phase_y + shift_y};
  const bool wide = p.whole_width == 0;
  const bool tall = p.whole_height == 0;
  const bool middle_shows =
      !(wide && tall) || p.amounts[static_cast<std::size_t>(p.edge_y) * static_cast<std::size_t>(p.columns) +
                                   static_cast<std::size_t>(p.edge_x)] *
                                 s.alpha * 255 >=
                             0.25f;
  // The bounds of a span cut at the picture's seams.
  const auto cuts = [](float from, float to, const float (&seams)[2], bool stretched) {
    std::vector<float> out{from};
    for (const float at : seams) {
      if (stretched && at > from && at < to) out.push_back(at);
    }
    out.push_back(to);
    return out;
  };
  std::vector<PatchPart> out;
  for (const Rect& part : shadow_parts(s)) {
    const std::vector<float> cx = cuts(part.x, part.x + part.w, xs, wide);
    const std::vector<float> cy = cuts(part.y, part.y + part.h, ys, tall);
    for (std::size_t j = 0; j + 1 < cy.size(); ++j) {
      for (std::size_t i = 0; i + 1 < cx.size(); ++i) {
        const Rect at{cx[i], cy[j], cx[i + 1] - cx[i], cy[j + 1] - cy[j]};
        const auto [u0, u1] = texels_of(at.x, at.x + at.w, p.edge_x, p.phase_x, shift_x, !wide);
        const auto [v0, v1] = texels_of(at.y, at.y + at.h, p.edge_y, p.phase_y, shift_y, !tall);
        const bool in_middle = u1 == u0 && v1 == v0;
        if (in_middle && !middle_shows) continue;
        out.push_back({at, {u0, v0, u1 - u0, v1 - v0}});
      }
    }
  }
  return out;
}

}  // namespace Sorvanel::components::canvas
