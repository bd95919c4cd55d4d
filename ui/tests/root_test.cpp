#include "ui/views/root.h"

#include <gtest/gtest.h>

#include "ui/tests/fixture_db.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::views::root {
namespace {

using state::Page;
using state::TimeWindow;
using Kind = Page::Kind;

TEST(History, KeepsTheNewestThousand) {
  History history;
  for (int i = 0; i < 1001; ++i) history.push({Page::app_page(std::to_string(i)), TimeWindow::Hour});
  ASSERT_EQ(history.back.size(), 1000u);
  EXPECT_EQ(history.back.front().page.app, "1");
  history.forward.push_back({Page{}, TimeWindow::Hour});
  history.push({Page{}, TimeWindow::Hour});
  EXPECT_TRUE(history.forward.empty());

  History none;
  none.limit = 0;
  none.push({Page{}, TimeWindow::Hour});
  EXPECT_TRUE(none.back.empty());
}

TEST(PageView, ReportsEachNewView) {
  PageView recorder;
  struct Step {
    Page page;
    std::uint8_t tab;
    std::uint8_t code;
  };
  const Step steps[] = {
      {Page{}, 0, 5},
      {Page{}, 0, 255},  // a redraw
      {Page::of(Kind::Firewall), 0, 12},
      {Page::of(Kind::Firewall), 1, 13},  // another tab counts
      {Page::app_page("a"), 0, 8},
      {Page::app_page("b"), 0, 8},
      {Page::destination(sorvanel_core::report::Place::domain("x.com")), 0, 10},
      {Page::of(Kind::Settings), 0, 14},
  };
  for (const Step& s : steps) EXPECT_EQ(recorder.update(s.page, s.tab), s.code) << int(s.code);
}

class NavigatorTest : public testing::FixtureDb {};

TEST_F(NavigatorTest, BackAndForwardRestoreTheVisit) {
  executor::ManualExecutor executor;
  auto state = state::AppState::create(database(), executor);
  Navigator nav;
  state->observe([&] { nav.sync(*state); });
  executor.run_until_idle();
  EXPECT_FALSE(nav.navigate(*state, false));

  state->set_page(Page::of(Kind::Apps));
  state->set_window(TimeWindow::Day);
  state->set_page(Page::of(Kind::Destinations));
  ASSERT_EQ(nav.history().back.size(), 3u);
  EXPECT_EQ(nav.history().back[1].window, TimeWindow::Day);

  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page::of(Kind::Apps));
  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page{});
  EXPECT_EQ(state->window(), TimeWindow::Hour);
  EXPECT_FALSE(nav.navigate(*state, false));
  ASSERT_TRUE(nav.navigate(*state, true));
  EXPECT_EQ(state->window(), TimeWindow::Day);
  // Going back did not write the window state file.
  EXPECT_EQ(ui_state::UiState::load(database()).window, TimeWindow::Day);
  EXPECT_TRUE(nav.can_go_forward());
  // A new visit empties the forward list.
  state->set_page(Page::of(Kind::Settings));
  EXPECT_FALSE(nav.can_go_forward());
  executor.run_until_idle();
}

}  // namespace
}  // namespace Sorvanel::views::root
