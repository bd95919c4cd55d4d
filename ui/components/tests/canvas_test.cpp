#include "ui/components/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "ui/components/chart_outline.h"

namespace Sorvanel::components {
namespace {

using canvas::Rect;

TEST(RowCanvas, LaidOutOnlyWhenOverlappingTheVisibleArea) {
  const Rect visible{0, 100, 400, 300};
  const struct {
    Rect row;
    bool visible;
  } cases[] = {
      {{0, 52, 400, 48}, false},   // bottom edge on the top edge
      {{0, 53, 400, 48}, true},
      {{0, 400, 400, 48}, false},  // top edge on the bottom edge
      {{0, 399, 400, 48}, true},
      {{0, 200, 400, 48}, true},
      {{400, 200, 100, 48}, false},  // beside it
      {{0, 2000, 400, 48}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(canvas::row_visible(c.row, visible), c.visible) << c.row.y;
}

TEST(CalloutNotch, PointsDown) {
  const auto p = canvas::notch({10, 20, 12, 6});
  EXPECT_EQ(p[0], (symbols::Point{10, 20}));
  EXPECT_EQ(p[1], (symbols::Point{22, 20}));
  EXPECT_EQ(p[2], (symbols::Point{16, 26}));
}

TEST(MapTiles, RepeatSidewaysAcrossTheBounds) {
  // A 100-unit map at scale 1 centred in a 250 px canvas: a tile at 75 and
  // one more on each side.
  const std::vector<Rect> tiles = canvas::map_tiles({0, 0, 250, 100}, 1, {100, 50}, {50, 25});
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0], (Rect{-25, 25, 100, 50}));
  EXPECT_EQ(tiles[1], (Rect{75, 25, 100, 50}));
  EXPECT_EQ(tiles[2], (Rect{175, 25, 100, 50}));
  // Zoomed in past the canvas: one tile.
  EXPECT_EQ(canvas::map_tiles({0, 0, 100, 100}, 2, {100, 50}, {50, 25}).size(), 1u);
  EXPECT_TRUE(canvas::map_tiles({0, 0, 100, 100}, 0, {100, 50}, {50, 25}).empty());
}

TEST(MirrorChart, LevelsOnALogarithmicScale) {
  using mirror_chart::levels;
  EXPECT_EQ(levels({0, 0, 0}, 0), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(levels({1000, 5000}, 1000), (std::vector<float>{1, 1}));  // above the maximum: full
  EXPECT_NEAR(levels({1}, 1'000'000)[0], std::log(2.0) / std::log(1000001.0), 1e-6);
  EXPECT_NEAR(levels({1}, 1'000'000)[0], 0.05, 0.001);
  EXPECT_NEAR(levels({1}, 1)[0], 1, 1e-6);  // a maximum of 1 scales as 1
  EXPECT_NEAR(levels({1}, 0)[0], 1, 1e-6);
  EXPECT_FLOAT_EQ(mirror_chart::fill_strength(true), 0.55f);
  EXPECT_FLOAT_EQ(mirror_chart::fill_strength(false), 0.75f);
}

TEST(MirrorChart, AreaOutline) {
  using Op = symbols::PathStep::Op;
  const Rect b{0, 0, 100, 36};
  EXPECT_TRUE(mirror_chart::area({}, b, true).empty());
  EXPECT_TRUE(mirror_chart::area({0.7f}, b, true).empty());  // one bucket: the midline only
  EXPECT_TRUE(mirror_chart::area({0, 0, 0}, b, true).empty());
  EXPECT_EQ(mirror_chart::midline(b), (Rect{0, 17.5f, 100, 1}));

  const auto down = mirror_chart::area({0, 1, 0.5f}, b, true);
  ASSERT_EQ(down.size(), 7u);
  EXPECT_EQ(down[0].op, Op::Move);
  EXPECT_EQ(down[0].to, (symbols::Point{0, 18}));
  EXPECT_EQ(down[1].to, (symbols::Point{0, 18}));
  // A straight line to the midpoint of the first two samples.
  EXPECT_EQ(down[2].op, Op::Line);
  EXPECT_EQ(down[2].to, (symbols::Point{25, (18 + 1) / 2.0f}));
  // A full bucket reaches h/2 - 1 from the midline, as the control point.
  EXPECT_EQ(down[3].op, Op::Quad);
  EXPECT_EQ(down[3].control, (symbols::Point{50, 1}));
  EXPECT_EQ(down[3].to, (symbols::Point{75, (1 + 18 - 8.5f) / 2}));
  EXPECT_EQ(down[4].to, (symbols::Point{100, 18 - 8.5f}));
  EXPECT_EQ(down[5].to, (symbols::Point{100, 18}));
  EXPECT_EQ(down[6].op, Op::Close);
  const auto up = mirror_chart::area({0, 1, 0.5f}, b, false);
  EXPECT_EQ(up[3].control, (symbols::Point{50, 35}));
  // Two buckets: straight lines through their midpoint, no curve.
  const auto two = mirror_chart::area({1, 1}, b, true);
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[2].to, (symbols::Point{50, 1}));
  EXPECT_EQ(two[3].to, (symbols::Point{100, 1}));

  // The shape fades in over the first 12 % of the whole width and out over
  // the last 12 %.
  const auto halves = mirror_chart::halves(b);
  EXPECT_EQ(halves[0].clip, (Rect{0, 0, 50, 36}));
  EXPECT_FLOAT_EQ(halves[0].from_x, 0);
  EXPECT_FLOAT_EQ(halves[0].to_x, 12);
  EXPECT_EQ(halves[1].clip, (Rect{50, 0, 50, 36}));
  EXPECT_FLOAT_EQ(halves[1].from_x, 100);
  EXPECT_FLOAT_EQ(halves[1].to_x, 88);
}

// The rectangle of the item the parts leave out, found from the parts: they
// must tile the item around it without overlapping.
std::optional<Rect> left_out(const std::vector<Rect>& parts, float width, float height) {
  float area = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Rect& a = parts[i];
    EXPECT_GT(a.w, 0);
    EXPECT_GT(a.h, 0);
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.w, width);
    EXPECT_LE(a.y + a.h, height);
    area += a.w * a.h;
    for (std::size_t j = i + 1; j < parts.size(); ++j) EXPECT_FALSE(canvas::row_visible(a, parts[j])) << i << " " << j;
  }
  if (parts.size() == 1 && parts[0] == Rect{0, 0, width, height}) return std::nullopt;
  // The hole: between the top part and the bottom one, the left and the right.
  float left = 0, top = 0, right = width, bottom = height;
  for (const Rect& r : parts) {
    if (r.y == 0 && r.w == width) top = r.h;
    if (r.y + r.h == height && r.w == width) bottom = r.y;
    if (r.x == 0 && r.w < width) left = r.w;
    if (r.x + r.w == width && r.x > 0) right = r.x;
  }
  EXPECT_NEAR(area + (right - left) * (bottom - top), width * height, 0.01);
  return Rect{left, top, right - left, bottom - top};
}

TEST(ShadowParts, LeaveOutOnlyWhatTheShadowCannotChange) {
  using canvas::ShadowShape;
  const struct {
    const char* what;
    ShadowShape shape;
    std::optional<Rect> hole;  // none: the whole item is painted
  } cases[] = {
      // A card's blurred drop shadow: nothing under the box, a pixel's
      // margin inside its rounded corners.
      {"drop", {200, 140, {10, 10, 180, 120}, 12, 0, 1, 2.5f, 0, false, 0.1f}, Rect{23, 23, 154, 94}},
      {"drop, no corners", {120, 60, {10, 10, 100, 40}, 0, 0, 0, 0, 1, false, 1}, Rect{11, 11, 98, 38}},
      // The corner radius is at most half the box, as the shader takes it:
      // a pill's drop shadow is painted whole.
      {"drop, a pill", {120, 60, {10, 10, 100, 40}, 80, 0, 0, 0, 0, false, 1}, std::nullopt},
      {"drop, box smaller than its corners", {36, 36, {10, 10, 16, 16}, 8, 0, 1, 3, 0, false, 1}, std::nullopt},
      // A sharp inset line at the top edge: only the box moved down a
      // pixel and its corners reach it.
      {"inset", {200, 100, {0, 0, 200, 100}, 11, 0, 1, 0, 0, true, 0.1f}, Rect{12, 13, 176, 76}},
      {"inset with spread", {200, 100, {0, 0, 200, 100}, 11, 0, 0, 0, 4, true, 0.1f}, Rect{12, 12, 176, 76}},
      // Moved so far that no pixel of the box is wholly inside the moved one.
      {"inset moved past its box", {200, 40, {0, 0, 200, 40}, 11, 0, 30, 0, 0, true, 1}, std::nullopt},
      {"inset, spread past half", {200, 40, {0, 0, 200, 40}, 0, 0, 0, 0, 25, true, 1}, std::nullopt},
      // A blurred inset shadow darkens the whole box a little.
      {"inset, blurred", {200, 100, {0, 0, 200, 100}, 11, 0, 1, 1, 0, true, 0.1f}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Rect> parts = canvas::shadow_parts(c.shape);
    ASSERT_FALSE(parts.empty());
    const std::optional<Rect> hole = left_out(parts, c.shape.width, c.shape.height);
    ASSERT_EQ(hole.has_value(), c.hole.has_value());
    if (hole) {
      EXPECT_FLOAT_EQ(hole->x, c.hole->x);
      EXPECT_FLOAT_EQ(hole->y, c.hole->y);
      EXPECT_FLOAT_EQ(hole->w, c.hole->w);
      EXPECT_FLOAT_EQ(hole->h, c.hole->h);
    }
  }
  // A transparent shadow, or an item of no size, paints nothing.
  EXPECT_TRUE(canvas::shadow_parts({200, 140, {10, 10, 180, 120}, 12, 0, 1, 2.5f, 0, false, 0}).empty());
  EXPECT_TRUE(canvas::shadow_parts({0, 140, {0, 0, 0, 120}, 12, 0, 1, 2.5f, 0, true, 1}).empty());
}


// A large blurred shadow is drawn from a small picture of its amounts: read
// back through the parts' texels at every pixel's centre, the picture gives
// what the shader works out there, for drop and inset shadows, on items long
// along both axes or along one, with boxes at whole and half pixels. A sharp
// shadow, a small one or one whose box is off the middle has no picture.
TEST(ShadowPatches, GiveTheShadersAmountAtEveryPixel) {
  using canvas::ShadowShape;
  const auto drop = [](float w, float h, float radius, float blur, float offset_y, float spread) {
    const float reach = 1.5f * blur + spread + std::abs(offset_y) + 1;
    return ShadowShape{w + 2 * reach, h + 2 * reach, {reach, reach, w, h}, radius, 0, offset_y, blur / 2, spread,
                       false, 0.05f};
  };
  const struct {
    const char* what;
    ShadowShape shape;
    bool patched;
  } cases[] = {
      {"card, faint drop", drop(600, 400, 12, 1.5f, 0.5f, 0), true},
      {"card, soft drop", drop(600, 400, 12, 5, 1, 0), true},
      {"popover, wide blur", drop(420, 360, 12, 28, 8, 0), true},
      {"drop with spread", drop(300, 200, 8, 6, 2, 3), true},
      {"pill: long along x only", drop(600, 34, 17, 3, 1, 0), true},
      {"column: long along y only", drop(40, 500, 6, 3, 1, 0), true},
      {"inset, blurred", {400, 300, {0, 0, 400, 300}, 11, 2, 2, 3, 0, true, 0.7f}, true},
      {"small tile", drop(18, 18, 4, 3, 1, 0), false},
      {"sharp", drop(600, 400, 12, 0, 0, 1), false},
      {"box off the middle", {620, 420, {5, 15, 600, 400}, 12, 0, 1, 2.5f, 0, false, 0.05f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto patches = canvas::shadow_patches(c.shape);
    ASSERT_EQ(patches.has_value(), c.patched);
    if (!patches) continue;
    EXPECT_TRUE(canvas::patches_fit(c.shape, *patches));
    ShadowShape taller = c.shape;
    taller.height += 40;
    taller.box.h += 40;
    EXPECT_EQ(canvas::patches_fit(taller, *patches), patches->whole_height == 0);
    // Every pixel painted gets the shader's amount; the pixels left out are
    // the ones shadow_parts leaves out, and the middle where nothing shows.
    double painted = 0;
    int worst_x = -1;
    int worst_y = -1;
    float worst = 0;
    for (const canvas::PatchPart& part : canvas::shadow_patch_parts(c.shape, *patches)) {
      for (float y = std::floor(part.at.y) + patches->phase_y; y < part.at.y + part.at.h; y += 1) {
        if (y < part.at.y) continue;
        for (float x = std::floor(part.at.x) + patches->phase_x; x < part.at.x + part.at.w; x += 1) {
          if (x < part.at.x) continue;
          ++painted;
          const float u = part.texels.x + (x - part.at.x) * part.texels.w / part.at.w;
          const float v = part.texels.y + (y - part.at.y) * part.texels.h / part.at.h;
          ASSERT_NEAR(u - std::floor(u), 0.5f, 1e-3f) << "at " << x << "," << y;
          ASSERT_NEAR(v - std::floor(v), 0.5f, 1e-3f) << "at " << x << "," << y;
          const auto column = static_cast<std::size_t>(u);
          const auto row = static_cast<std::size_t>(v);
          ASSERT_LT(column, static_cast<std::size_t>(patches->columns));
          ASSERT_LT(row, static_cast<std::size_t>(patches->rows));
          const float off = std::abs(patches->amounts[row * static_cast<std::size_t>(patches->columns) + column] -
                                     canvas::shadow_amount(c.shape, x, y));
          if (off > worst) {
            worst = off;
            worst_x = static_cast<int>(x);
            worst_y = static_cast<int>(y);
          }
        }
      }
    }
    EXPECT_LT(worst, 1e-4f) << "at " << worst_x << "," << worst_y;
    double shaded = 0;
    for (const Rect& r : canvas::shadow_parts(c.shape)) {
      const auto centres = [](float from, float size, float phase) {
        return std::ceil(from + size - phase) - std::ceil(from - phase);
      };
      shaded += static_cast<double>(centres(r.x, r.w, patches->phase_x) * centres(r.y, r.h, patches->phase_y));
    }
    EXPECT_LE(painted, shaded);
    EXPECT_GT(painted, 0);
  }
}

}  // namespace
}  // namespace Sorvanel::components
