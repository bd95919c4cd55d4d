/*
 * Feeds made-up times, pointer positions and policy actions to the event rules and compares what
 * comes back, with no window or event loop. The hover tests carry one state through a run of
 * calls, so each step relies on the ones before it and can't be reordered. The scrubber and policy
 * tests work from values passed in on each call, mostly as tables of cases. In the policy tests, a
 * target's own rule and its default or effective action are separate inputs.
 */
#include "ui/components/event_rules.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

using namespace std::chrono_literals;

// The rules take the time as an argument, so the tests step from this fixed instant instead of
// sleeping.
const Instant t0{std::chrono::seconds(1000)};

TEST(EventRules, StackedChartHover) {
  stacked_chart::Hover hover;
  // True means that a new delay starts, with its beginning in hover.start.
  EXPECT_TRUE(stacked_chart::hover_change(hover, 1, true, t0));
  EXPECT_EQ(hover.start, t0);
  // Straight on to the next bar within 120 ms: the card stays, no new delay.
  EXPECT_FALSE(stacked_chart::hover_change(hover, 1, false, t0 + 200ms));
  EXPECT_FALSE(hover.bar.has_value());
  // Bar 1 was left at 200 ms, so this gap is 119 ms, the longest whole one that still keeps the
  // old start.
  EXPECT_FALSE(stacked_chart::hover_change(hover, 2, true, t0 + 319ms));
  EXPECT_EQ(hover.start, t0);
  EXPECT_EQ(hover.bar, 2u);
  // Leaving a bar that is no longer hovered changes nothing.
  stacked_chart::hover_change(hover, 1, false, t0 + 330ms);
  EXPECT_EQ(hover.bar, 2u);
  // The late leave must not move the end either, since the next pause is measured from it.
  EXPECT_EQ(hover.end, t0 + 200ms);
  // After a pause of 120 ms the delay starts again.
  stacked_chart::hover_change(hover, 2, false, t0 + 400ms);
  // 400 to 520 ms is exactly 120 ms, so the limit itself already counts as a pause.
  EXPECT_TRUE(stacked_chart::hover_change(hover, 3, true, t0 + 520ms));
  EXPECT_EQ(hover.start, t0 + 520ms);
}

TEST(EventRules, SeriesRowLeavesAnotherRowHovered) {
  std::optional<std::size_t> hovered;
  series_row_hover(hovered, 1, true);
  series_row_hover(hovered, 2, true);
  // The leave of row 1 arrives after the enter of row 2; clearing without comparing rows would
  // lose the hover.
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
    // t is the pointer's time after clamping. offset is t less the selection's start, or half the
    // selection's length when the press falls outside it.
    std::int64_t offset, t;
  };
  // At x 705 the time is (705 - 100) * 100 = 60500, 500 ms past the end handle and so within
  // tolerance; the offset is 60500 - 40000 = 20500. At x 505 both handles are 500 ms away and the
  // start wins. At x 900 the offset is half of 20000.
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
  // Here true reports a change of item, not a new start as in the stacked chart.
  EXPECT_TRUE(map_hover::change(state, "fr", true, t0 + 50ms));
  EXPECT_EQ(state.start, t0);  // moving from item to item keeps the start
  // "fr" has already taken over, so the late leave of "de" is ignored.
  EXPECT_FALSE(map_hover::change(state, "de", false, t0 + 60ms));
  EXPECT_TRUE(state.hovered);
  EXPECT_TRUE(map_hover::change(state, "fr", false, t0 + 70ms));
  EXPECT_FALSE(state.hovered);
  // The key outlasts the hover; only the flag and the end time change on leaving.
  EXPECT_EQ(state.key, "fr");
  EXPECT_EQ(state.end, t0 + 70ms);
  EXPECT_TRUE(map_hover::change(state, "it", true, t0 + 90ms));
  // Only 20 ms after the leave the start is new: this rule has no grace period between items.
  EXPECT_EQ(state.start, t0 + 90ms);
}

TEST(EventRules, RuleMenuAndPolicyChoices) {
  using namespace policy_shield;
  const std::vector<Choice> light = rule_menu(kBlock, false);
  // An assertion that stops the test, because the loop below indexes three entries.
  ASSERT_EQ(light.size(), 3u);
  const std::pair<const char*, std::uint8_t> order[] = {{"Allow", kAllow}, {"Ask", kAsk}, {"Block", kBlock}};
  const std::uint8_t marks[] = {1, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(light[i].label, order[i].first);
    EXPECT_EQ(light[i].action, order[i].second);
    EXPECT_EQ(light[i].mark, marks[i]);
    EXPECT_EQ(light[i].selected, order[i].second == kBlock);
  }
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(light[0].colour, (theme::Hsla{0.38f, 0.55f, 0.50f, 1}));
  // Row 1 is Ask; the second argument picks the dark or the light colour.
  EXPECT_EQ(rule_menu(kAsk, true)[1].colour, (theme::Hsla{0.11f, 0.85f, 0.66f, 1}));
  EXPECT_EQ(rule_menu(kAsk, false)[1].colour, (theme::Hsla{0.08f, 0.90f, 0.45f, 1}));
  EXPECT_EQ(rule_menu(kAsk, true)[2].colour, (theme::Hsla{0, 0.72f, 0.64f, 1}));

  for (std::uint8_t row : {kDefault, kAllow, kAsk, kBlock}) {
    // No own rule selects the default row alone. The cast makes a failure print a number rather
    // than a character.
    EXPECT_EQ(page_choice_selected(row, std::nullopt), row == kDefault) << int(row);
    EXPECT_EQ(page_choice_selected(row, kAsk), row == kAsk) << int(row);
  }
}

TEST(PolicyShield, TheButtonShowsTheEffectiveActionInItsColourOnlyWithAnOwnRule) {
  using namespace policy_shield;
  const theme::Theme light = theme::Theme::light();
  const theme::Theme dark = theme::Theme::dark_palette();
  struct Case {
    bool has_rule;
    std::uint8_t action;
    const char* label;
    const char* tooltip;
    std::uint8_t mark;
  };
  const Case cases[] = {
      {true, kAllow, "Allowed", "Allows all traffic", 1},
      {true, kBlock, "Blocked", "Blocks all traffic", 3},
      {true, kAsk, "Asks first", "Asks before connecting", 2},
      // Without an own rule: "Default", the tooltip still by the effective action.
      {false, kBlock, "Default", "Blocks all traffic", 3},
      {false, kAllow, "Default", "Allows all traffic", 1},
  };
  for (const Case& c : cases) {
    // The third argument asks for the compact form.
    const Button b = button(c.has_rule, c.action, false, light);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.tooltip, c.tooltip);
    EXPECT_EQ(b.mark, c.mark);
    if (c.has_rule) {
      EXPECT_EQ(b.colour, action_colour(c.action, false));
      // An own rule gives a 12 % tint and a fully transparent border; without one it is the
      // reverse, no fill and a visible border.
      EXPECT_FLOAT_EQ(b.background.a, 0.12f);
      EXPECT_FLOAT_EQ(b.border.a, 0);
    } else {
      EXPECT_EQ(b.colour, light.text_muted);
      EXPECT_FLOAT_EQ(b.background.a, 0);
      EXPECT_EQ(b.border, light.control_border);  // black at 10 %
    }
  }
  // Dark: the dark column, and 16 % behind the compact form.
  const Button compact = button(true, kBlock, true, dark);
  EXPECT_EQ(compact.colour, (theme::Hsla{0, 0.72f, 0.64f, 1}));
  EXPECT_EQ(compact.background, (theme::Hsla{0, 0.72f, 0.64f, 0.16f}));
}

TEST(PolicyShield, ATargetsMenuLeadsWithItsDefaultDecision) {
  using namespace policy_shield;
  const theme::Theme light = theme::Theme::light();
  // No own rule, blocked by default: "Default (Block)" with the block mark, checked.
  std::vector<Choice> menu = page_menu(std::nullopt, kBlock, light);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Default (Block)");
  EXPECT_EQ(menu[0].action, kDefault);
  // The default row borrows the mark of the action it resolves to, but keeps the muted text
  // colour.
  EXPECT_EQ(menu[0].mark, 3);
  EXPECT_EQ(menu[0].colour, light.text_muted);
  EXPECT_TRUE(menu[0].selected);
  const char* labels[] = {"Default (Block)", "Allow", "Ask", "Block"};
  const std::uint8_t actions[] = {kDefault, kAllow, kAsk, kBlock};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(menu[i].label, labels[i]);
    EXPECT_EQ(menu[i].action, actions[i]);
    EXPECT_EQ(menu[i].selected, i == 0);
  }
  // An own allow rule is checked, whatever the default says.
  menu = page_menu(kAllow, kAsk, light);
  // The label follows the default passed in, while the check mark follows the own rule.
  EXPECT_EQ(menu[0].label, "Default (Ask)");
  EXPECT_FALSE(menu[0].selected);
  EXPECT_TRUE(menu[1].selected);
  EXPECT_FALSE(menu[3].selected);
}

}  // namespace
}  // namespace Sorvanel::components
