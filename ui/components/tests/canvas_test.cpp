#include "ui/components/canvas.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace Sorvanel::components
