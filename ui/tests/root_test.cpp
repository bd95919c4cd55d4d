/*
 * Checks the page logic of the main window as plain values and calls: the visit history, the state
 * kept for each visit, page equality, and the numbers that place the sidebar and the pages of a
 * swipe. Several tests are tables run by one loop, and where a table drives a single object its
 * rows build on each other, so their order matters. The Navigator tests join the parts: a change
 * in AppState calls the observer, the observer calls sync, and sync records the visit in the
 * history that navigate and neighbour read. The last entry of the back list is the current page,
 * not the one before it.
 */
#include "ui/views/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "core/net/ip.h"
#include "ui/tests/fixture_db.h"
#include "ui/ui_state/ui_state.h"
#include "ui/views/sidebar.h"

namespace Sorvanel::views::root {
namespace {

using state::Page;
using state::TimeWindow;
using Kind = Page::Kind;

// One push more than a new History holds, so exactly one entry falls out: page "0" goes and page
// "1" becomes the oldest.
TEST(History, KeepsTheNewestThousand) {
  History history;
  for (int i = 0; i < 1001; ++i) history.push({Page::app_page(std::to_string(i)), TimeWindow::Hour});
  ASSERT_EQ(history.back.size(), 1000u);
  EXPECT_EQ(history.back.front().page.app, "1");
  history.forward.push_back({Page{}, TimeWindow::Hour});
  // A push is a new visit, so what lay ahead is dropped, also when the back list is already full.
  history.push({Page{}, TimeWindow::Hour});
  EXPECT_TRUE(history.forward.empty());

  History none;
  // With a limit of zero not even the entry just pushed stays, so code that reads back.back()
  // after a push needs a limit of at least one.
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
  // One recorder runs through all rows, so each code depends on the row before it. The same page
  // and tab again gives 255. Going from program a to program b gives 8 a second time, because the
  // program is part of the view. Moving or inserting a row can change the code expected after it.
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

TEST(Page, EqualityAndHash) {
  using sorvanel_core::net::IpAddr;
  using sorvanel_core::report::Place;
  const IpAddr v4 = IpAddr::v4({10, 0, 0, 1});
  const IpAddr v4_other = IpAddr::v4({10, 0, 0, 2});
  // Builds the IPv4-mapped IPv6 form of v4: ten zero bytes, two of 0xff, then the four bytes of
  // v4, whose two inner zeros come from the initialiser. The table uses it to show that the same
  // host in the other address family is a different page.
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 10;
  mapped[15] = 1;
  struct Case {
    Page a;
    Page b;
    bool equal;
  };
  // Text is compared with its case, so com.a and com.A are two programs. The kind of place counts
  // as well as its text: the domain a.com is not the host a.com.
  const Case cases[] = {
      {Page::of(Kind::Overview), Page::of(Kind::Overview), true},
      {Page::of(Kind::Overview), Page::of(Kind::Timeline), false},
      {Page::of(Kind::Apps), Page::of(Kind::Apps), true},
      {Page::app_page("team:com.a"), Page::app_page("team:com.a"), true},
      {Page::app_page("team:com.a"), Page::app_page("team:com.A"), false},
      {Page::app_page("a"), Page::of(Kind::Apps), false},
      {Page::destination(Place::domain("a.com")), Page::destination(Place::domain("a.com")), true},
      {Page::destination(Place::domain("a.com")), Page::destination(Place::domain("A.com")), false},
      {Page::destination(Place::domain("a.com")), Page::destination(Place::host("a.com")), false},
      {Page::destination(Place::address(v4)), Page::destination(Place::address(v4)), true},
      {Page::destination(Place::address(v4)), Page::destination(Place::address(v4_other)), false},
      {Page::destination(Place::address(v4)), Page::destination(Place::address(IpAddr::v6(mapped))), false},
      {Page::destination(Place::dns()), Page::destination(Place::dns()), true},
      {Page::destination(Place::dns()), Page::destination(Place::discovery()), false},
      {Page::destination(Place::unknown()), Page::destination(Place::unknown()), true},
      // What a page carries for another kind does not count.
      {Page{Kind::Apps, "left over", {}}, Page::of(Kind::Apps), true},
  };
  const std::hash<Page> hash;
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.app << " " << c.a.place.text << " / " << c.b.app << " " << c.b.place.text;
    if (c.equal) {
      // Equal pages must hash alike, or a hashed container would miss them. The last row needs
      // this most: its left-over text has to stay out of the hash as well as out of the
      // comparison. Unequal pages may share a hash, so nothing is asked of them.
      EXPECT_EQ(hash(c.a), hash(c.b));
    }
  }
}

TEST(History, BackAndForwardLists) {
  History history;
  history.forward = {{Page::of(Kind::Settings), TimeWindow::Hour}};
  history.push({Page::of(Kind::Apps), TimeWindow::Hour});
  EXPECT_TRUE(history.forward.empty());
  // The back list keeps its order when the oldest are dropped.
  history.limit = 2;
  history.push({Page::of(Kind::Timeline), TimeWindow::Hour});
  // Apps, Timeline and Firewall make three pushes for two places, so Apps is the one dropped.
  history.push({Page::of(Kind::Firewall), TimeWindow::Hour});
  ASSERT_EQ(history.back.size(), 2u);
  EXPECT_EQ(history.back[0].page, Page::of(Kind::Timeline));
  EXPECT_EQ(history.back[1].page, Page::of(Kind::Firewall));
}

// Each visit keeps a state of its own for as long as its entry is in the
// history, whether behind or ahead.
TEST(History, VisitStatesLiveAsLongAsTheirEntries) {
  History history;
  // The last step below relies on this number: going back leaves two entries, Timeline fills the
  // list to three again, and Apps then pushes out the visit a.
  history.limit = 3;
  VisitStates<int> states;
  // Pushes an entry, lets keep drop the states whose entries have left the history, and returns
  // the visit number of the new entry, which is the key to its state.
  const auto visit = [&](Page page) {
    history.push({std::move(page), TimeWindow::Hour});
    states.keep(history);
    return history.back.back().visit;
  };
  const auto a = visit(Page::app_page("a"));
  states.at(a) = 1;
  const auto settings = visit(Page::of(Kind::Settings));
  const auto again = visit(Page::app_page("a"));
  // The same program twice: two visits, two states.
  EXPECT_NE(again, a);
  // A state comes into being when at first asks for it and starts at zero, so the second visit
  // does not inherit the 1 written for the first.
  EXPECT_EQ(states.at(again), 0);
  states.at(again) = 2;
  EXPECT_EQ(states.at(a), 1);
  (void)settings;

  struct Step {
    const char* what;
    std::function<void()> act;
    // The visits that still have a state, which can be fewer than the entries in the history:
    // settings stays in the back list through all steps, but at was never called for it, so it is
    // not counted.
    std::vector<std::uint64_t> kept;
  };
  const std::vector<Step> steps = {
      // Going back moves the newest entry ahead; it keeps its state.
      {"back", [&] { history.forward.push_back(history.back.back()); history.back.pop_back(); }, {a, again}},
      // A new visit empties the list ahead: that state goes.
      {"new visit", [&] { visit(Page::of(Kind::Timeline)); }, {a}},
      // The oldest entry leaves the back list, and its state with it.
      {"past the limit", [&] { visit(Page::of(Kind::Apps)); }, {}},
  };
  for (const Step& step : steps) {
    step.act();
    // The first step edits the lists directly and needs this call. The other steps have already
    // called keep through visit, and a second call with the same history must change nothing.
    states.keep(history);
    // The size is compared too, since looking up the expected visits alone would not show a state
    // that outlived its entry.
    EXPECT_EQ(states.size(), step.kept.size()) << step.what;
    for (const auto kept : step.kept) EXPECT_TRUE(states.contains(kept)) << step.what;
  }
}

TEST(Root, AppChipColours) {
  // A hue is a fraction of a full turn, so 105 degrees is written 105 / 360. The second argument
  // changes saturation and lightness but leaves the hue, so a program stays recognisable in both
  // variants.
  EXPECT_EQ(chip_colour("Safari", false), (theme::Hsla{105.0f / 360, 0.66f, 0.49f, 1}));
  EXPECT_EQ(chip_colour("Safari", true), (theme::Hsla{105.0f / 360, 0.62f, 0.64f, 1}));
  // An empty name still gets a fixed hue instead of failing.
  EXPECT_EQ(chip_colour("", false).h, 61.0f / 360);
}

TEST(Root, DataPagesShowTheErrorState) {
  // The loops name the kinds by hand and do not walk the enum, so a new kind is checked only once
  // it is added to one of the two lists.
  for (Kind kind : {Kind::Overview, Kind::Apps, Kind::App, Kind::Destinations, Kind::Destination, Kind::WorldMap}) {
    EXPECT_TRUE(is_data_page(kind)) << int(kind);
  }
  for (Kind kind : {Kind::Timeline, Kind::Firewall, Kind::Settings}) EXPECT_FALSE(is_data_page(kind)) << int(kind);
}

TEST(Root, SidebarPlacement) {
  struct Case {
    float f;
    float r;
    bool visible;
    float top;
    float left;
    float opacity;
    float card;
    bool shadow;
  };
  // The numbers come from the width of 212 and a card inset of 6. Half folded, the sidebar is 212
  // * 0.5 = 106 to the left. Folded and half revealed, it is at 6 - 106 = -100. In the mixed row
  // the inset is half grown, 6 * 0.5 = 3, and a quarter of the width is still outside: 3 - 212 *
  // 0.25 = -50.
  const Case cases[] = {
      {0, 0, true, 0, 0, 1, 0, false},          // shown
      {0.5f, 0, true, 0, -106, 0.5f, 0, false},  // folding: slides left and fades
      {1, 0, false, 0, 0, 1, 0, false},          // folded away
      {1, 1, true, 6, 6, 1, 1, true},            // revealed: a floating card
      {1, 0.5f, true, 6, -100, 1, 1, true},      // sliding out
      {0.5f, 0.75f, true, 3, -50, 1, 0.5f, false},
      // A reveal left over while the sidebar is shown again.
      {0, 0.5f, true, 0, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    const SidebarPlacement p = sidebar_placement(c.f, c.r);
    EXPECT_EQ(p.visible, c.visible) << c.f << " " << c.r;
    // For a hidden sidebar only the visible flag has a meaning here; the other columns of that row
    // are fillers.
    if (!c.visible) continue;
    EXPECT_FLOAT_EQ(p.top, c.top) << c.f << " " << c.r;
    // The inset is the same above and below, so one column of the table serves both.
    EXPECT_FLOAT_EQ(p.bottom, c.top) << c.f << " " << c.r;
    EXPECT_FLOAT_EQ(p.left, c.left) << c.f << " " << c.r;
    EXPECT_FLOAT_EQ(p.opacity, c.opacity) << c.f << " " << c.r;
    EXPECT_FLOAT_EQ(p.card, c.card) << c.f << " " << c.r;
    // Input is blocked as soon as the sidebar begins to float as a card, while the shadow waits
    // for the full card: at card 0.5 the first is true and the second false.
    EXPECT_EQ(p.blocks_input, c.card > 0) << c.f << " " << c.r;
    EXPECT_EQ(p.popover_shadow, c.shadow) << c.f << " " << c.r;
    // The width stays the same in each visible state: the sidebar moves and fades, but its
    // contents are not squeezed.
    EXPECT_EQ(p.width, 212);
  }
  // The second argument becomes the alpha of the background, so the card can fade in with its
  // progress.
  EXPECT_FLOAT_EQ(overlay_background(false, 0.5f).a, 0.5f);
  EXPECT_EQ(overlay_background(true, 1), (theme::Hsla{0.07f, 0.03f, 0.14f, 1}));
}

TEST(Root, PointerAtTheLeftEdgeRevealsAFoldedSidebar) {
  struct Case {
    const char* name;
    bool folded;
    bool open;
    bool pending;
    bool inside;
    float x;
    RevealStep step;
  };
  // The rows sit on both sides of each limit. A folded sidebar reacts up to x = 24 and no longer
  // at 25; a revealed one stays up to 238 and closes at 239. The inside flag outranks x: the rows
  // out of the window have x = 0, which would otherwise lie in the zone. A negative x with inside
  // still set counts as the edge. Resting in the zone must not start a second task while one is
  // pending.
  const Case cases[] = {
      {"at the edge", true, false, false, true, 24, {false, false, true}},
      {"left of the window", true, false, false, true, -3, {false, false, true}},
      {"resting in the zone", true, false, true, true, 10, {false, false, false}},
      {"out of the zone in time", true, false, true, true, 25, {false, true, false}},
      {"out of the window in time", true, false, true, false, 0, {false, true, false}},
      {"on the revealed sidebar", true, true, false, true, 238, {false, false, false}},
      {"away from the revealed sidebar", true, true, false, true, 239, {true, false, false}},
      {"out of the window", true, true, false, false, 0, {true, false, false}},
      {"sidebar shown", false, false, false, true, 5, {false, false, false}},
      {"sidebar shown, a task left", false, false, true, true, 5, {false, true, false}},
  };
  for (const Case& c : cases) {
    const RevealStep step = track_pointer(c.folded, c.open, c.pending, c.inside, c.x);
    EXPECT_EQ(step.close_reveal, c.step.close_reveal) << c.name;
    EXPECT_EQ(step.cancel_task, c.step.cancel_task) << c.name;
    EXPECT_EQ(step.start_task, c.step.start_task) << c.name;
  }
}

TEST(Root, TheSwipeStageSlidesOnePageOverTheOther) {
  // Going back the current page slides out to the right over the previous
  // one, which starts 12 % to the left.
  const StageLayers back = stage_layers(false, 0.25f, 1000);
  // At a quarter of the way the current page has moved 1000 * 0.25 = 250 and 750 of it remain in
  // view.
  EXPECT_TRUE(back.current_on_top);
  EXPECT_TRUE(back.current.sliding);
  EXPECT_FLOAT_EQ(back.current.left, 250);
  EXPECT_FLOAT_EQ(back.current.width, 750);
  // The contents keep the full 1000 while the visible part shrinks, so the page is cut off rather
  // than laid out anew during the swipe.
  EXPECT_FLOAT_EQ(back.current.inner_width, 1000);
  EXPECT_FALSE(back.neighbour.sliding);
  // The page below starts at -120 and has covered a quarter of that way: -120 * 0.75 = -90.
  EXPECT_FLOAT_EQ(back.neighbour.left, -90);
  EXPECT_FLOAT_EQ(back.neighbour.width, 1000);
  // Going forward the next page slides in from the right edge while the
  // current one moves 12 % to the left.
  const StageLayers forward = stage_layers(true, 0.25f, 1000);
  EXPECT_FALSE(forward.current_on_top);
  // The mirror of going back: the lower page is now the current one and has gone a quarter of its
  // 120 to the left, while the upper one comes in from 1000 * 0.75 = 750.
  EXPECT_FLOAT_EQ(forward.current.left, -30);
  EXPECT_FLOAT_EQ(forward.neighbour.left, 750);
  EXPECT_FLOAT_EQ(forward.neighbour.width, 250);
  EXPECT_FLOAT_EQ(forward.neighbour.inner_width, 1000);
  // Fully out, the sliding page keeps a width of its own.
  EXPECT_FLOAT_EQ(stage_layers(false, 1, 1000).current.inner_width, 0);
  EXPECT_FLOAT_EQ(stage_layers(false, 0, 1000).neighbour.left, -120);
}

TEST(Sidebar, EntriesAndTheHighlightedOne) {
  const auto& entries = sidebar::entries();
  const char* ids[] = {"overview", "timeline", "map", "apps", "destinations", "rules", "settings"};
  const char* labels[] = {"Overview", "Timeline", "World map", "Applications", "Destinations", "Firewall", "Settings"};
  // The size of the entries bounds the loop, so both arrays need a name for each entry, in the
  // same order. An added entry means extending both.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, ids[i]);
    EXPECT_EQ(entries[i].label, labels[i]);
    EXPECT_EQ(sidebar::active_entry(Page::of(entries[i].page)), entries[i].id);
  }
  EXPECT_FALSE(entries[0].tile);
  EXPECT_EQ(entries[6].tile, 5);
  // One program's or one destination's page highlights none.
  EXPECT_FALSE(sidebar::active_entry(Page::app_page("a")));
  EXPECT_FALSE(sidebar::active_entry(Page::destination(sorvanel_core::report::Place::domain("a.com"))));
}

TEST(Sidebar, LooksOfAnEntryAndTheFoldButton) {
  const theme::Theme light = theme::Theme::light();
  const theme::Theme dark = theme::Theme::dark_palette();
  struct Case {
    const theme::Theme& theme;
    bool active;
    bool hovered;
    bool pressed;
    theme::Hsla background;
  };
  // The active state outranks the pointer: the light row with all three flags set has the plain
  // frost background. Otherwise pressed outranks hovered. The light theme thins its frost for
  // both, to 0.3 and 0.5, and the dark theme has colours of its own.
  const Case cases[] = {
      {light, false, false, false, {0, 0, 0, 0}},
      {light, false, true, false, light.frost.at(0.3f)},
      {light, false, true, true, light.frost.at(0.5f)},
      {dark, false, true, false, dark.hover},
      {dark, false, true, true, dark.pressed},
      {light, true, true, true, light.frost},
      {dark, true, false, false, dark.frost},
  };
  for (const Case& c : cases) {
    const sidebar::Look look = sidebar::entry_look(c.theme, c.active, c.hovered, c.pressed);
    EXPECT_EQ(look.background, c.background) << c.theme.dark << c.active << c.hovered << c.pressed;
    EXPECT_EQ(look.control_shadow, c.active);
    // The border is read by its alpha alone: none unless active, then 0.10 in the dark theme and
    // 0.05 in the light one.
    EXPECT_EQ(look.border.a, !c.active ? 0 : c.theme.dark ? 0.10f : 0.05f);
  }
  EXPECT_EQ(sidebar::fold_button_look(light, false, false).opacity, 0.6f);
  const sidebar::FoldButtonLook hovered = sidebar::fold_button_look(dark, true, false);
  EXPECT_EQ(hovered.opacity, 1);
  EXPECT_EQ(hovered.background, dark.hover);
}

class NavigatorTest : public testing::FixtureDb {};

TEST_F(NavigatorTest, BackAndForwardRestoreTheVisit) {
  executor::ManualExecutor executor;
  auto state = state::AppState::create(database(), executor);
  Navigator nav;
  state->observe([&] { nav.sync(*state); });
  // The start page has to be in the history before the first set_page, or the back list would hold
  // two entries below instead of three.
  executor.run_until_idle();
  // The only entry is the current page, so there is nothing to go back to.
  EXPECT_FALSE(nav.navigate(*state, false));

  state->set_page(Page::of(Kind::Apps));
  state->set_window(TimeWindow::Day);
  state->set_page(Page::of(Kind::Destinations));
  ASSERT_EQ(nav.history().back.size(), 3u);
  // Changing the window is no visit of its own; it is written into the entry of the current page,
  // which is why going back to Applications brings Day with it.
  EXPECT_EQ(nav.history().back[1].window, TimeWindow::Day);

  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page::of(Kind::Apps));
  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page{});
  EXPECT_EQ(state->window(), TimeWindow::Hour);
  // A refused step leaves page and window as they are, so the forward step after it still starts
  // from the first entry.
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

TEST_F(NavigatorTest, VisitsAndTheirNeighbours) {
  executor::ManualExecutor executor;
  auto state = state::AppState::create(database(), executor);
  Navigator nav;
  std::vector<bool> visits;
  state->observe([&] { visits.push_back(nav.sync(*state)); });
  // Records the start page by a direct call, so its result does not land in visits and is not part
  // of the count at the end.
  nav.sync(*state);
  EXPECT_EQ(nav.neighbour(false), nullptr);
  EXPECT_EQ(nav.neighbour(true), nullptr);

  // Applications, one program, Destinations; back twice.
  state->set_page(Page::of(Kind::Apps));
  state->set_page(Page::app_page("a"));
  state->set_page(Page::of(Kind::Destinations));
  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page::app_page("a"));
  ASSERT_TRUE(nav.navigate(*state, false));
  EXPECT_EQ(state->page(), Page::of(Kind::Apps));
  EXPECT_EQ(nav.neighbour(false)->page, Page::of(Kind::Overview));
  EXPECT_EQ(nav.neighbour(true)->page, Page::app_page("a"));
  // Opening the current page again reloads it without a visit.
  const std::size_t entries = nav.history().back.size();
  state->set_page(Page::of(Kind::Apps));
  EXPECT_EQ(nav.history().back.size(), entries);
  EXPECT_TRUE(nav.can_go_forward());
  // A new visit empties the forward list.
  state->set_page(Page::of(Kind::Timeline));
  EXPECT_FALSE(nav.navigate(*state, true));
  EXPECT_EQ(state->page(), Page::of(Kind::Timeline));
  // The same program twice with another page between: two visits.
  state->set_page(Page::app_page("a"));
  state->set_page(Page::of(Kind::Settings));
  state->set_page(Page::app_page("a"));
  // Overview, Applications, Timeline, the program, Settings, the program: the two steps back left
  // Applications as the current page, and Timeline then replaced what lay ahead.
  ASSERT_EQ(nav.history().back.size(), 6u);
  EXPECT_EQ(nav.history().back[3].page, nav.history().back[5].page);
  // Each set_page to a different page counts: three before going back and four after it. The steps
  // back and the reload of Applications add no true.
  EXPECT_EQ(std::count(visits.begin(), visits.end(), true), 7);
  executor.run_until_idle();
}

TEST_F(NavigatorTest, BackStillWorks999TimesAfterAThousandVisits) {
  executor::ManualExecutor executor;
  auto state = state::AppState::create(database(), executor);
  Navigator nav;
  state->observe([&] { nav.sync(*state); });
  nav.sync(*state);
  // With the start page this makes 1101 visits. The newest 1000 stay, programs "100" to "1099", so
  // 999 steps lead from the last to the first of them.
  for (int i = 0; i < 1100; ++i) state->set_page(Page::app_page(std::to_string(i)));
  int steps = 0;
  while (nav.navigate(*state, false)) ++steps;
  EXPECT_EQ(steps, 999);
  EXPECT_EQ(state->page(), Page::app_page("100"));
  executor.run_until_idle();
}

}  // namespace
}  // namespace Sorvanel::views::root
