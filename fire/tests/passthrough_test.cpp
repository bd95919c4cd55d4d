#include "fire/passthrough.h"

#include <gtest/gtest.h>

namespace sorvanel_fire::passthrough {
namespace {

TEST(Passthrough, TheCardTakesClicksWithinSixPointsOfItsEdges) {
  // The prompt's card: 300 wide and 244 high, 170 below the top of a window
  // 600 wide, so its edges are at 150, 450, 170 and 414.
  const Area area = card_area(600, 300, 170, 244);
  EXPECT_EQ(area, (Area{144, 164, 456, 420}));
  struct Case {
    double x;
    double y;
    bool over;
  };
  const Case cases[] = {
      {150 - 6, 300, true},  {150 - 6.5, 300, false}, {450 + 6, 300, true},
      {450 + 6.5, 300, false}, {300, 170 - 6, true},   {300, 170 - 6.5, false},
      {300, 414 + 6, true},  {300, 414 + 6.5, false}, {300, 300, true},
  };
  for (const Case& c : cases) EXPECT_EQ(area.contains(c.x, c.y), c.over) << c.x << ", " << c.y;
}

TEST(Passthrough, NoWindowIsNoOperation) {
  // Nothing to write to, with or without the menu's extra area.
  EXPECT_FALSE(follow_pointer(nullptr, 300, 170, 244));
  const Area menu{330, 340, 478, 422};
  EXPECT_FALSE(follow_pointer(nullptr, 300, 170, 244, std::span(&menu, 1)));
}

}  // namespace
}  // namespace sorvanel_fire::passthrough
