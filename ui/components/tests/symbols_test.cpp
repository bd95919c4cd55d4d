/*
 * Checks the vector symbols as plain data, without drawing anything: stroke widths, the point
 * counts of each outline, which kinds react to a variant, and which lines count as open. Shapes
 * are polylines and dots in a unit square with y pointing down, except the warning sign, which is
 * a path with holes. The tests read polylines by index, so the order in which geometry() emits
 * them matters here.
 */
#include "ui/components/symbols.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Sorvanel::components::symbols {
namespace {

// The functions under test take the kind as a raw byte, which also lets the tests pass numbers
// outside the enum.
constexpr std::uint8_t k(Kind kind) { return static_cast<std::uint8_t>(kind); }

// The width is the side times a factor. Search, gear and device switch from 0.085 to 0.11 at a
// side of 20, which is why 19 and 20 are both tried; bars, arrows, lock and shield keep one factor
// at the sizes tested. Bars at 40 give 40 x 0.16 = 6.4.
TEST(Symbols, StrokeWidthByKindAndSide) {
  const struct {
    Kind kind;
    float side;
    float factor;
  } cases[] = {
      {Kind::Search, 19, 0.085f},   {Kind::Search, 20, 0.11f},   {Kind::Gear, 12, 0.085f},
      {Kind::Device, 64, 0.11f},    {Kind::Bars, 12, 0.16f},     {Kind::Bars, 40, 0.16f},
      {Kind::ArrowDown, 19, 0.16f}, {Kind::ArrowUp, 20, 0.16f},  {Kind::Lock, 12, 0.13f},
      {Kind::Lock, 40, 0.13f},      {Kind::Shield, 19, 0.085f},  {Kind::Shield, 40, 0.085f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(stroke_width(k(c.kind), c.side), c.side * c.factor) << int(k(c.kind)) << " at " << c.side;
  }
}

TEST(Symbols, PrimitivesHaveTheirPointCounts) {
  EXPECT_EQ(circle({0.5f, 0.5f}, 0.4f).size(), 37u);
  // An arc of n segments has n + 1 points, since both ends are included: 9 segments give 10.
  EXPECT_EQ(arc({0.5f, 0.5f}, 0.4f, 0, 90, 9).size(), 10u);
  // The 41 points are four corners of ten points each, plus the first one repeated to close the
  // outline. The right edge is at 0.1 + 0.6 = 0.7, and a radius of 0.1 puts the first point at x =
  // 0.6.
  const Polyline box = round_rect(0.1f, 0.2f, 0.6f, 0.4f, 0.1f);
  ASSERT_EQ(box.size(), 41u);
  EXPECT_EQ(box.front(), box.back());
  // The first corner starts at the top edge, right of centre (270 degrees).
  EXPECT_NEAR(box.front().x, 0.6f, 1e-6);
  EXPECT_NEAR(box.front().y, 0.2f, 1e-6);
  // 90 degrees on screen is downwards.
  const Polyline quarter = arc({0, 0}, 1, 0, 90, 1);
  EXPECT_NEAR(quarter.back().x, 0, 1e-6);
  EXPECT_NEAR(quarter.back().y, 1, 1e-6);
}

TEST(Symbols, GeometryShapes) {
  const struct {
    Kind kind;
    std::uint8_t variant;
    std::vector<std::size_t> points;  // per polyline
    std::size_t dots;
  } cases[] = {
      {Kind::Search, 0, {37, 2}, 0},
      {Kind::Broadcast, 0, {10, 10, 10, 10}, 1},
      {Kind::Globe, 0, {37, 2, 37}, 0},
      {Kind::Filter, 0, {2, 2, 2}, 0},
      {Kind::Bars, 0, {2, 2, 2, 2}, 0},
      {Kind::Map, 0, {9, 2, 2}, 0},
      {Kind::Network, 0, {37, 37, 37, 2, 2, 2}, 0},
      {Kind::AppGrid, 0, {41, 41, 41, 41}, 0},
      {Kind::Gear, 0, {194, 37}, 0},
      {Kind::Contrast, 0, {37, 2, 2, 2, 2, 2, 2}, 0},
      {Kind::Lock, 0, {21}, 0},
      {Kind::Sidebar, 0, {41, 2}, 0},
      {Kind::Trash, 0, {2, 4, 4, 2, 2}, 0},
      {Kind::Warning, 0, {}, 0},
      {Kind::ArrowDown, 0, {2, 3}, 1},
      {Kind::ArrowUp, 0, {2, 3}, 1},
      {Kind::Device, 0, {41, 2, 2}, 2},
      {Kind::Device, 8, {41, 2, 2}, 2},
      {Kind::Device, 10, {41, 4}, 0},
      {Kind::Device, 12, {30, 2, 2}, 0},
      {Kind::Shield, 0, {13}, 0},
      {Kind::Shield, 1, {13, 3}, 0},
      {Kind::Shield, 2, {13, 26}, 1},
      {Kind::Shield, 3, {13, 2}, 0},
  };
  // Comparing the whole list of sizes fixes the number of polylines and their order as well.
  // Warning is empty in both columns because its shape comes from warning_path() instead.
  for (const auto& c : cases) {
    const Geometry g = geometry(k(c.kind), c.variant);
    std::vector<std::size_t> points;
    for (const Polyline& line : g.polylines) points.push_back(line.size());
    EXPECT_EQ(points, c.points) << int(k(c.kind)) << "/" << int(c.variant);
    EXPECT_EQ(g.dots.size(), c.dots) << int(k(c.kind)) << "/" << int(c.variant);
  }
}

TEST(Symbols, OnlyDeviceAndShieldReadTheVariant) {
  // Floats are compared exactly, so even a rounding difference between two variants counts as a
  // change.
  auto same = [](const Geometry& a, const Geometry& b) {
    if (a.polylines != b.polylines || a.dots.size() != b.dots.size()) return false;
    for (std::size_t i = 0; i < a.dots.size(); ++i) {
      if (!(a.dots[i].centre == b.dots[i].centre) || a.dots[i].radius != b.dots[i].radius) return false;
    }
    return true;
  };
  for (std::uint8_t kind = 0; kind < 16; ++kind) {
    EXPECT_TRUE(same(geometry(kind, 0), geometry(kind, 200))) << int(kind);
  }
  EXPECT_FALSE(same(geometry(k(Kind::Device), 1), geometry(k(Kind::Device), 6)));
  EXPECT_FALSE(same(geometry(k(Kind::Shield), 0), geometry(k(Kind::Shield), 1)));
  // Every mark beyond the question mark is the slash.
  EXPECT_TRUE(same(geometry(k(Kind::Shield), 7), geometry(k(Kind::Shield), 3)));
  EXPECT_TRUE(same(geometry(k(Kind::Shield), 255), geometry(k(Kind::Shield), 3)));
  // The slash is the second polyline; the first is the outline of the shield.
  EXPECT_EQ(geometry(k(Kind::Shield), 255).polylines[1], (Polyline{{0.33f, 0.31f}, {0.67f, 0.69f}}));
  // A kind number of 18 gives no lines rather than failing.
  EXPECT_TRUE(geometry(18, 0).polylines.empty());
}

TEST(Symbols, ClosedOutlinesGetNoCaps) {
  EXPECT_FALSE(is_open(circle({0.5f, 0.5f}, 0.3f)));
  EXPECT_FALSE(is_open(round_rect(0, 0, 1, 1, 0.2f)));
  for (const Polyline& line : geometry(k(Kind::Gear), 0).polylines) EXPECT_FALSE(is_open(line));
  EXPECT_FALSE(is_open(geometry(k(Kind::Shield), 0).polylines[0]));
  EXPECT_FALSE(is_open(geometry(k(Kind::Device), 10).polylines[1]));  // the camera's triangle
  EXPECT_TRUE(is_open({{0.1f, 0.1f}, {0.9f, 0.1f}}));
  EXPECT_TRUE(is_open(geometry(k(Kind::Lock), 0).polylines[0]));
  // Just under the threshold counts as closed.
  EXPECT_FALSE(is_open({{0.1f, 0.1f}, {0.5f, 0.5f}, {0.105f, 0.104f}}));
}

TEST(Symbols, NetworkLinksStopShortOfTheRings) {
  const Geometry g = geometry(k(Kind::Network), 0);
  // The three rings come first in the list, so the links start at index 3.
  const Polyline& top_to_left = g.polylines[3];
  const float dx = 0.14f - 0.5f;
  const float dy = 0.83f - 0.17f;
  const float length = std::hypot(dx, dy);
  // The link leaves the top centre (0.5, 0.17) towards (0.14, 0.83) but starts 0.2 along the way.
  // The distance is about 0.752, so the start is near (0.404, 0.346).
  EXPECT_NEAR(top_to_left[0].x, 0.5f + 0.2f * dx / length, 1e-6);
  EXPECT_NEAR(top_to_left[0].y, 0.17f + 0.2f * dy / length, 1e-6);
  // Both ends are pulled in by 0.2: 0.14 + 0.2 = 0.34 on the left and 0.86 - 0.2 = 0.66 on the
  // right.
  EXPECT_NEAR(g.polylines[4][0].x, 0.34f, 1e-6);  // bottom-left to bottom-right
  EXPECT_NEAR(g.polylines[4][1].x, 0.66f, 1e-6);
}

TEST(Symbols, WarningIsATriangleWithTwoHoles) {
  const std::vector<PathStep> path = warning_path();
  int contours = 0;
  int curves = 0;
  for (const PathStep& step : path) {
    // The comparison adds 1 or 0, so this counts the steps of that kind. Each Move begins a new
    // contour.
    contours += step.op == PathStep::Op::Move;
    curves += step.op == PathStep::Op::Quad;
  }
  // One contour is the triangle and two are its holes, the bar and the dot. The three curves round
  // the triangle's corners.
  EXPECT_EQ(contours, 3);
  EXPECT_EQ(curves, 3);
  EXPECT_EQ(path[1].control, (Point{0.5f, 0.08f}));
  EXPECT_EQ(path.back().op, PathStep::Op::Close);
  // Bar: 11 + 11 points, then its close; dot: 20 points and its close.
  EXPECT_EQ(path.size(), 7u + 23u + 21u);
}

}  // namespace
}  // namespace Sorvanel::components::symbols
