#include "prompt/menu_state.h"

#include <gtest/gtest.h>

namespace sorvanel_prompt::view {
namespace {

using protocol::Duration;
using protocol::Scope;

TEST(MenuEntries, TheChosenEntryIsChecked) {
  EXPECT_EQ(menu_entries(MenuKind::Scope, Scope::App, Duration::Once, 3),
            (std::vector<MenuEntry>{{"This site", false, MenuAction::Destination},
                                    {"Any site (3)", true, MenuAction::AnyDestination}}));
  EXPECT_EQ(menu_entries(MenuKind::Scope, Scope::Destination, Duration::Once, 0).at(1).text, "Any site");
  EXPECT_EQ(menu_entries(MenuKind::Duration, Scope::App, Duration::Today, 0),
            (std::vector<MenuEntry>{{"One time", false, MenuAction::Once},
                                    {"Today", true, MenuAction::Today},
                                    {"Always", false, MenuAction::Always}}));
}

TEST(MenuBox, OpensAtThePointAndStaysInsideTheCard) {
  // Three entries: 5 + 3 * 24 + 5 high, 148 wide; the card of a site
  // question at its place in the window.
  const MenuBox card{150, 170, 300, 244};
  struct Case {
    double x, y;
    MenuBox box;
  };
  const Case cases[] = {
      {200, 300, {200, 300, 148, 82}},
      {366, 300, {450 - 10 - 148, 300, 148, 82}},  // the duration button's middle: moved left
      {429, 300, {450 - 10 - 148, 300, 148, 82}},  // its chevron
      {200, 340, {200, 414 - 10 - 82, 148, 82}},   // too low: moved up
      {152, 171, {160, 180, 148, 82}},             // into the edge margin: moved in
  };
  for (const Case& c : cases) EXPECT_EQ(menu_box(c.x, c.y, 3, card), c.box) << c.x << ", " << c.y;
  // A card too small for the menu keeps its top-left margin.
  EXPECT_EQ(menu_box(50, 50, 3, MenuBox{0, 0, 100, 60}), (MenuBox{10, 10, 148, 82}));
}

TEST(MenuBox, EntryAtAPoint) {
  const MenuBox box{100, 200, 148, 82};
  struct Case {
    double x, y;
    int entry;
  };
  const Case cases[] = {
      {150, 200 + 4.9, -1},       // the top padding
      {150, 205, 0},              {150, 228.9, 0}, {150, 229, 1},
      {150, 276.9, 2},            {150, 277, -1},  // the bottom padding
      {99.9, 210, -1},            {248, 210, -1},  // beside the menu
      {100, 210, 0},              {247.9, 210, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_at(box, 3, c.x, c.y), c.entry) << c.x << ", " << c.y;
}

class MenuStateTest : public ::testing::Test {
 protected:
  MenuStateTest() {
    menu_.open(MenuKind::Duration, menu_entries(MenuKind::Duration, Scope::Destination, Duration::Always, 0),
               MenuBox{100, 100, 148, 82});
  }
  MenuState menu_;
};

TEST_F(MenuStateTest, ArrowsMoveTheHighlightAndStopAtTheEnds) {
  EXPECT_EQ(menu_.highlighted(), -1);
  const std::pair<MenuKey, int> steps[] = {{MenuKey::Down, 0}, {MenuKey::Down, 1}, {MenuKey::Down, 2},
                                           {MenuKey::Down, 2}, {MenuKey::Up, 1},   {MenuKey::Up, 0},
                                           {MenuKey::Up, 0}};
  for (const auto& [key, highlighted] : steps) {
    EXPECT_EQ(menu_.key(key), std::nullopt);
    EXPECT_EQ(menu_.highlighted(), highlighted);
  }
  menu_.hover(-1);
  menu_.key(MenuKey::Up);
  EXPECT_EQ(menu_.highlighted(), 2);  // from none, Up takes the last entry
}

TEST_F(MenuStateTest, ReturnChoosesTheHighlightedEntry) {
  menu_.key(MenuKey::Down);
  menu_.key(MenuKey::Down);
  EXPECT_EQ(menu_.key(MenuKey::Return), MenuAction::Today);
  EXPECT_FALSE(menu_.is_open());
  EXPECT_EQ(menu_.highlighted(), -1);
  // A closed menu takes no keys.
  EXPECT_EQ(menu_.key(MenuKey::Return), std::nullopt);
  EXPECT_EQ(menu_.key(MenuKey::Down), std::nullopt);
  EXPECT_EQ(menu_.highlighted(), -1);
}

TEST_F(MenuStateTest, ReturnWithoutHighlightAndEscapeCloseWithoutAChoice) {
  EXPECT_EQ(menu_.key(MenuKey::Return), std::nullopt);
  EXPECT_FALSE(menu_.is_open());
  menu_.open(MenuKind::Scope, menu_entries(MenuKind::Scope, Scope::Destination, Duration::Always, 0), {});
  menu_.key(MenuKey::Down);
  EXPECT_EQ(menu_.key(MenuKey::Escape), std::nullopt);
  EXPECT_FALSE(menu_.is_open());
}

TEST_F(MenuStateTest, ThePointerHighlightsAndChooses) {
  menu_.hover(2);
  EXPECT_EQ(menu_.highlighted(), 2);
  menu_.hover(3);  // out of range: none
  EXPECT_EQ(menu_.highlighted(), -1);
  menu_.hover(1);
  // The keyboard goes on from the entry under the pointer.
  menu_.key(MenuKey::Up);
  EXPECT_EQ(menu_.highlighted(), 0);
  EXPECT_EQ(menu_.choose(5), std::nullopt);
  EXPECT_TRUE(menu_.is_open());
  EXPECT_EQ(menu_.choose(0), MenuAction::Once);
  EXPECT_FALSE(menu_.is_open());
  menu_.hover(1);  // a closed menu has no highlight
  EXPECT_EQ(menu_.highlighted(), -1);
}

TEST_F(MenuStateTest, UpdatesKeepTheHighlight) {
  menu_.hover(2);
  menu_.update(menu_entries(MenuKind::Duration, Scope::Destination, Duration::Once, 0));
  EXPECT_EQ(menu_.highlighted(), 2);
  EXPECT_TRUE(menu_.entries().at(0).checked);
  // Fewer entries than the highlight: none is highlighted.
  menu_.update({{"Only", false, MenuAction::Once}});
  EXPECT_EQ(menu_.highlighted(), -1);
}

}  // namespace
}  // namespace sorvanel_prompt::view
