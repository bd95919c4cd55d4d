#include "ui/timeline/stacked_chart.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Sorvanel::components::stacked_chart {
namespace {

using namespace std::chrono_literals;

const theme::Hsla kRed{0, 1, 0.5f, 1};
const theme::Hsla kBlue{0.6f, 1, 0.5f, 1};

// Four buckets of 10 s from 0; the chart shows [5 s, 35 s), 240 px high,
// 100 filling it.
ChartInput chart(std::vector<std::uint64_t> red, std::vector<std::uint64_t> blue) {
  return ChartInput{{{kRed, std::move(red)}, {kBlue, std::move(blue)}}, 0, 10'000, 5'000, 35'000, 100, 240};
}

TEST(StackedChart, BarsOverlapTheSpanAndStackTheirSegments) {
  const std::vector<Bar> bars = stacked_chart::bars(chart({0, 50, 1, 300}, {0, 50, 0, 0}));
  // Bucket 0 is half inside (drawn, clipped); bucket 3 starts at 30 s, inside.
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_DOUBLE_EQ(bars[0].left, -5.0 / 30.0);
  EXPECT_DOUBLE_EQ(bars[0].width, 10.0 / 30.0);
  // An empty bucket: a 2 px stub without segments.
  EXPECT_FLOAT_EQ(bars[0].height, 2.0f);
  EXPECT_TRUE(bars[0].segments.empty());
  // 100 of 100: the full height, two equal segments, red at the bottom.
  EXPECT_FLOAT_EQ(bars[1].height, 240.0f);
  ASSERT_EQ(bars[1].segments.size(), 2u);
  EXPECT_FLOAT_EQ(bars[1].segments[0].height, 120.0f);
  EXPECT_EQ(bars[1].segments[0].color, kRed);
  // A tiny value still gets 2 px; a total above max is cut to the height.
  EXPECT_FLOAT_EQ(bars[2].height, 2.4f);
  EXPECT_FLOAT_EQ(bars[2].segments[0].height, 2.4f);
  EXPECT_FLOAT_EQ(bars[3].height, 240.0f);
  EXPECT_EQ(bars[3].segments.size(), 1u);  // the zero value draws nothing
}

TEST(StackedChart, MarkersAtTheEdgesAreDrawnAndBeyondThemNot) {
  const ChartInput c = chart({}, {});
  struct Case {
    double t;
    bool drawn;
  };
  for (const Case& k : {Case{5'000, true}, {35'000, true}, {4'999, false}, {35'001, false}, {20'000, true}}) {
    EXPECT_EQ(on_chart(c, k.t), k.drawn) << k.t;
  }
  // No layers: no bars.
  EXPECT_TRUE(bars(ChartInput{}).empty());
}

// A layer shorter than the first is read only as far as it reaches.
TEST(StackedChart, TheShortestLayerBoundsTheBars) {
  const ChartInput c = chart({10, 10, 10, 10}, {10, 10});
  EXPECT_EQ(bucket_count(c.layers), 2u);
  EXPECT_EQ(bars(c).size(), 2u);
}

TEST(StackedChartHover, TheCardWaitsAndStaysUpAcrossNeighbours) {
  const Clock::time_point t0{};
  const std::vector<std::uint64_t> totals = {0, 5, 5};
  Hover hover;
  EXPECT_TRUE(hover.enter(1, t0));
  EXPECT_FALSE(hover.card_shown(t0 + 279ms, false, false, totals));
  EXPECT_TRUE(hover.card_shown(t0 + 280ms, false, false, totals));
  // Held back while dragging or when the owner suppresses it.
  EXPECT_FALSE(hover.card_shown(t0 + 300ms, true, false, totals));
  EXPECT_FALSE(hover.card_shown(t0 + 300ms, false, true, totals));
  // To the next bar within 120 ms: no new delay.
  hover.leave(1, t0 + 400ms);
  EXPECT_FALSE(hover.enter(2, t0 + 519ms));
  EXPECT_TRUE(hover.card_shown(t0 + 519ms, false, false, totals));
  // Back after 120 ms or more: the delay starts again.
  hover.leave(2, t0 + 600ms);
  EXPECT_TRUE(hover.enter(1, t0 + 720ms));
  EXPECT_FALSE(hover.card_shown(t0 + 800ms, false, false, totals));
  // An empty bucket never shows a card; a leave of another bar changes nothing.
  hover.enter(0, t0 + 2s);
  hover.leave(1, t0 + 2s);
  EXPECT_EQ(hover.active(), 0u);
  EXPECT_FALSE(hover.card_shown(t0 + 3s, false, false, totals));
}

TEST(StackedChartDrag, PressesDragsAndWheels) {
  const Clock::time_point t0{};
  Drag drag;
  drag.set_bounds(100, 400);
  // A double click resets and starts no drag.
  EXPECT_TRUE(drag.press(150, 2).reset);
  EXPECT_FALSE(drag.drag_x());
  drag.press(150, 1);
  EXPECT_DOUBLE_EQ(*drag.move(250).pan, 0.25);
  EXPECT_DOUBLE_EQ(*drag.move(150).pan, -0.25);
  EXPECT_TRUE(drag.release().gesture_end);
  EXPECT_EQ(drag.release(), Calls{});  // released already

  struct Case {
    const char* name;
    float x, dx, dy;
    bool zoom_key;
    std::chrono::milliseconds at;
    Calls expected;
  };
  const double in = std::exp(0.004 * -48.0);
  for (const Case& c : {
           Case{"vertical scroll scrolls the page", 200, 0, 48, false, 0ms, {}},
           {"a zoom about the pointer", 200, 0, -48, true, 0ms,
            {std::nullopt, std::pair{in, 0.25}, false, false, true}},
           {"the anchor is clamped", 50, 0, -48, true, 0ms, {std::nullopt, std::pair{in, 0.0}, false, false, true}},
           {"a horizontal scroll pans", 200, 40, 10, false, 1000ms, {0.1, std::nullopt, false, false, true}},
           {"vertical within 140 ms is swallowed", 200, 0, 48, false, 1139ms,
            {std::nullopt, std::nullopt, false, false, true}},
           {"and after that scrolls the page", 200, 0, 48, false, 1500ms, {}},
       }) {
    EXPECT_EQ(drag.wheel(c.x, c.dx, c.dy, c.zoom_key, false, t0 + c.at), c.expected) << c.name;
  }
  // The end of a gesture is told even when the page scrolls.
  EXPECT_TRUE(drag.wheel(200, 0, 10, false, true, t0 + 5s).gesture_end);
  const Calls pinch = drag.pinch(300, 0.5, true);
  EXPECT_DOUBLE_EQ(pinch.zoom->first, std::exp(-0.5));
  EXPECT_TRUE(pinch.gesture_end);
}

}  // namespace
}  // namespace Sorvanel::components::stacked_chart
