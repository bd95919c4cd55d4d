/*
 * Checks the strips of text tabs: which tab is highlighted for a given value, and what a click
 * does. The first tests build strips from plain values and callbacks. The later ones build them
 * from an AppState over a fixture database and follow a click through to the state and the saved
 * UI file. There a manual executor runs queued work only when told to, so each test lets it go
 * idle before looking at the state.
 */
#include "ui/components/text_tabs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ui/executor/executor.h"
#include "ui/state/app_state.h"
#include "ui/tests/fixture_db.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::components::text_tabs {
namespace {

using state::TimeWindow;

std::vector<std::string> labels_of(const TextTabs& tabs) {
  std::vector<std::string> out;
  for (const auto& label : tabs.labels) out.push_back(*label);
  return out;
}

// Tab order differs from the stored numbers: action 1 is the fourth tab and action 2 the third,
// while no action selects the first. An unknown appearance such as 7 falls back to the first tab.
TEST(TextTabs, TheHighlightedTabOfEachStrip) {
  const auto ignore = [](std::size_t) {};
  struct Case {
    TextTabs tabs;
    std::size_t selected;
  };
  const Case cases[] = {
      {rule_action(std::nullopt, ignore), 0},
      {rule_action(0, ignore), 1},  // allow
      {rule_action(2, ignore), 2},  // ask
      {rule_action(1, ignore), 3},  // deny
      {appearance(0, ignore), 0},
      {appearance(1, ignore), 1},
      {appearance(2, ignore), 2},
      {appearance(7, ignore), 0},
      {timeline_window(TimeWindow::FifteenMinutes, ignore), 0},
      {timeline_window(TimeWindow::Month, ignore), 4},
      // A range set by a gesture highlights no tab.
      {timeline_window(std::nullopt, ignore), 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tabs.selected, c.selected) << c.tabs.id;
    // No highlight is expressed as an index one past the last tab: with five windows, selected is
    // 5 and no i from 0 to 4 matches it.
    for (std::size_t i = 0; i < c.tabs.labels.size(); ++i) EXPECT_EQ(c.tabs.highlighted(i), i == c.selected);
  }
  EXPECT_EQ(labels_of(rule_action(std::nullopt, ignore)), (std::vector<std::string>{"All", "Allow", "Ask", "Block"}));
  EXPECT_EQ(labels_of(appearance(0, ignore)), (std::vector<std::string>{"System", "Light", "Dark"}));

  const std::pair<TimeWindow, std::size_t> windows[] = {
      {TimeWindow::Live, 0}, {TimeWindow::FifteenMinutes, 0}, {TimeWindow::Hour, 1},
      {TimeWindow::Day, 2},  {TimeWindow::Week, 3},           {TimeWindow::Month, 4},
  };
  for (const auto& [window, tab] : windows) {
    EXPECT_EQ(window_tab(window), tab) << int(window);
    // Live shares tab 0 with the 15 minutes, so the way back from that tab can only give one of
    // them; Live is left out.
    if (window != TimeWindow::Live) {
      EXPECT_EQ(window_of_tab(tab), window);
    }
  }
}

TEST(TextTabs, AClickOnAnyTabReachesTheCallback) {
  std::vector<std::size_t> chosen;
  // The callback writes to chosen by reference, so the vector has to outlive the tabs.
  const TextTabs tabs = rule_action(0, [&](std::size_t i) { chosen.push_back(i); });
  tabs.choose(1);  // the highlighted one
  tabs.choose(3);
  tabs.choose(4);  // past the last
  EXPECT_EQ(chosen, (std::vector<std::size_t>{1, 3}));
}

class WindowTabsTest : public testing::FixtureDb {
 protected:
  // The inode number stands for the file: replacing the file with a new one changes it, while
  // reading it does not. If stat fails, the zeroed struct gives 0.
  ino_t file_identity() const {
    struct stat st {};
    ::stat(ui_state::file_path(database()).c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(WindowTabsTest, TheMainWindowIsOneForEveryPage) {
  executor::ManualExecutor executor;
  // The executor is declared first, so it outlives the state handle that was created with it.
  auto state = state::AppState::create(database(), executor);
  executor.run_until_idle();
  int notified = 0;
  state->observe([&] { ++notified; });
  state->set_page(state::Page::of(state::Page::Kind::Apps));

  TextTabs tabs = time_window(state);
  EXPECT_EQ(tabs.id, "time-window");
  EXPECT_EQ(labels_of(tabs), (std::vector<std::string>{"15m", "1h", "24h", "7d", "30d"}));
  EXPECT_EQ(tabs.selected, 1u);  // 1h

  // The highlighted tab reloads without writing the file.
  ui_state::UiState::load(database());
  const ino_t before = file_identity();
  // Clears the notifications from the setup, so that the count below belongs to the click alone.
  notified = 0;
  tabs.choose(1);
  // Choosing the tab that is already highlighted still notifies observers, exactly once.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(file_identity(), before);

  // Another tab sets the window for every page and remembers it.
  tabs.choose(3);
  EXPECT_EQ(state->window(), TimeWindow::Week);
  EXPECT_EQ(ui_state::UiState::load(database()).window, TimeWindow::Week);
  state->set_page(state::Page::of(state::Page::Kind::Destinations));
  // The strip is built afresh on the other page, to show that the choice came from the state and
  // not from the earlier strip.
  EXPECT_EQ(time_window(state).selected, 3u);
  executor.run_until_idle();
}

TEST_F(WindowTabsTest, TheMapWindowAndTheRulesTab) {
  executor::ManualExecutor executor;
  auto state = state::AppState::create(database(), executor);
  executor.run_until_idle();
  const TextTabs map = map_window(state);
  EXPECT_EQ(labels_of(map), (std::vector<std::string>{"Live", "15m", "1h", "24h", "7d", "30d"}));
  EXPECT_EQ(map.selected, 0u);
  // This strip has a Live tab of its own, which shifts the others by one: index 3 is 24h here, but
  // 7d in the time-window strip.
  map.choose(3);
  EXPECT_EQ(state->map_window(), TimeWindow::Day);
  EXPECT_EQ(ui_state::UiState::load(database()).map_window, TimeWindow::Day);
  EXPECT_EQ(map_window(state).selected, 3u);

  const TextTabs rules = rules_tab(state);
  EXPECT_EQ(labels_of(rules), (std::vector<std::string>{"Defaults", "Custom Rules"}));
  rules.choose(1);
  EXPECT_EQ(state->rules_tab(), 1);
  EXPECT_EQ(rules_tab(state).selected, 1u);
  executor.run_until_idle();
}

}  // namespace
}  // namespace Sorvanel::components::text_tabs
