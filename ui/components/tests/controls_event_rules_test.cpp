#include "ui/components/event_rules.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

using namespace std::chrono_literals;

const Instant t0{std::chrono::seconds(1000)};

TEST(EventRules, StackedChartHover) {
  stacked_chart::Hover hover;
  EXPECT_TRUE(stacked_chart::hover_change(hover, 1, true, t0));
  EXPECT_EQ(hover.start, t0);
  // Straight on to the next bar within 120 ms: the card stays, no new delay.
  EXPECT_FALSE(stacked_chart::hover_change(hover, 1, false, t0 + 200ms));
  EXPECT_FALSE(hover.bar.has_value());
  EXPECT_FALSE(stacked_chart::hover_change(hover, 2, true, t0 + 319ms));
  EXPECT_EQ(hover.start, t0);
  EXPECT_EQ(hover.bar, 2u);
  // Leaving a bar that is no longer hovered changes nothing.
  stacked_chart::hover_change(hover, 1, false, t0 + 330ms);
  EXPECT_EQ(hover.bar, 2u);
  EXPECT_EQ(hover.end, t0 + 200ms);
  // After a pause of 120 ms the delay starts again.
  stacked_chart::hover_change(hover, 2, false, t0 + 400ms);
  EXPECT_TRUE(stacked_chart::hover_change(hover, 3, true, t0 + 520ms));
  EXPECT_EQ(hover.start, t0 + 520ms);
}

TEST(EventRules, SeriesRowLeavesAnotherRowHovered) {
  std::optional<std::size_t> hovered;
  series_row_hover(hovered, 1, true);
  series_row_hover(hovered, 2, true);
  series_row_hover(hovered, 1, false);
  EXPECT_EQ(hovered, 2u);
  series_row_hover(hovered, 2, false);
  EXPECT_FALSE(hovered.has_value());
}

TEST(EventRules, ScrubberPress) {
  // A 1024 px strip at x 100 over 0..102400 ms: 100 ms a pixel, tolerance 900 ms.
  struct Case {
    const char* name;
    std::int64_t sel_start, sel_end;
    double x;
    scrubber::Mode mode;
    std::int64_t offset, t;
  };
  const Case cases[] = {
      {"on the start handle", 40000, 60000, 500, scrubber::Mode::StartHandle, 0, 40000},
      {"near the end handle", 40000, 60000, 705, scrubber::Mode::EndHandle, 20500, 60500},
      {"half-way between close handles", 40000, 41000, 505, scrubber::Mode::StartHandle, 500, 40500},
      {"inside the window", 40000, 60000, 600, scrubber::Mode::Window, 10000, 50000},
      {"outside: centre under the pointer", 40000, 60000, 900, scrubber::Mode::Window, 10000, 80000},
      {"left of the strip clamps", 40000, 60000, 0, scrubber::Mode::Window, 10000, 0},
      {"odd length rounds toward zero", 40000, 60001, 200, scrubber::Mode::Window, 10000, 10000},
  };
  for (const Case& c : cases) {
    const scrubber::Grab g = scrubber::press(100, 1024, 0, 102400, c.sel_start, c.sel_end, c.x);
    EXPECT_EQ(g.mode, c.mode) << c.name;
    EXPECT_EQ(g.offset, c.offset) << c.name;
    EXPECT_EQ(g.time_ms, c.t) << c.name;
  }
  // A strip without width counts as 1 px wide, an empty range as 1 ms.
  EXPECT_EQ(scrubber::press(0, 0, 5, 5, 0, 10, 3).time_ms, 6);
}

TEST(EventRules, MapHover) {
  map_hover::State state;
  EXPECT_TRUE(map_hover::change(state, "de", true, t0));
  EXPECT_TRUE(map_hover::change(state, "fr", true, t0 + 50ms));
  EXPECT_EQ(state.start, t0);  // moving from item to item keeps the start
  EXPECT_FALSE(map_hover::change(state, "de", false, t0 + 60ms));
  EXPECT_TRUE(state.hovered);
  EXPECT_TRUE(map_hover::change(state, "fr", false, t0 + 70ms));
  EXPECT_FALSE(state.hovered);
  EXPECT_EQ(state.key, "fr");
  EXPECT_EQ(state.end, t0 + 70ms);
  EXPECT_TRUE(map_hover::change(state, "it", true, t0 + 90ms));
  EXPECT_EQ(state.start, t0 + 90ms);
}

TEST(EventRules, RuleMenuAndPolicyChoices) {
  using namespace policy_shield;
  const std::vector<Choice> light = rule_menu(kBlock, false);
  ASSERT_EQ(light.size(), 3u);
  const std::pair<const char*, std::uint8_t> order[] = {{"Allow", kAllow}, {"Ask", kAsk}, {"Block", kBlock}};
  const std::uint8_t marks[] = {1, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(light[i].label, order[i].first);
    EXPECT_EQ(light[i].action, order[i].second);
    EXPECT_EQ(light[i].mark, marks[i]);
    EXPECT_EQ(light[i].selected, order[i].second == kBlock);
  }
  EXPECT_EQ(light[0].colour, (theme::Hsla{0.38f, 0.55f, 0.50f, 1}));
  EXPECT_EQ(rule_menu(kAsk, true)[1].colour, (theme::Hsla{0.11f, 0.85f, 0.66f, 1}));
  EXPECT_EQ(rule_menu(kAsk, false)[1].colour, (theme::Hsla{0.08f, 0.90f, 0.45f, 1}));
  EXPECT_EQ(rule_menu(kAsk, true)[2].colour, (theme::Hsla{0, 0.72f, 0.64f, 1}));

  for (std::uint8_t row : {kDefault, kAllow, kAsk, kBlock}) {
    EXPECT_EQ(page_choice_selected(row, std::nullopt), row == kDefault) << int(row);
    EXPECT_EQ(page_choice_selected(row, kAsk), row == kAsk) << int(row);
  }
}

}  // namespace
}  // namespace Sorvanel::components
