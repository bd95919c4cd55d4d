/*
 * Checks the state behind the marker card: when hovering opens, switches and closes it, where it
 * is placed, how tall it is and which apps and destinations it lists, and how it follows its
 * country when the markers change. CardState gets its time from the caller: hover and pointer
 * events only record what happened and when, and step then moves the selection and the progress
 * on. The tests therefore feed events and frames with one steadily rising clock. Placement, height
 * and picks are plain functions of their arguments.
 */
#include "ui/map/page_state.h"

#include <gtest/gtest.h>

namespace Sorvanel::map {
namespace {

constexpr double kFrame = 1.0 / 60;
// The same frame length as a float, for the time step; the clock itself stays in double.
constexpr float kFrameF = 1.0f / 60;

// Frames from `now` for `seconds`; returns the time after them.
double frames(CardState& card, double now, double seconds) {
  // Runs whole frames, so the time returned can be up to a frame past the end. The 1e-9 keeps
  // rounding from adding one more: 0.15 s is 9 frames, not 10.
  for (double end = now + seconds; now < end - 1e-9;) {
    now += kFrame;
    card.step(now, kFrameF);
  }
  return now;
}

TEST(CardState, AShortPassOpensNoCardARestDoes) {
  CardState card;
  card.on_hover(true, {0, 0}, 1.0);
  // Shorter than the 0.2 s a pointer must rest on a chip, so the second that follows must not open
  // anything either.
  double now = frames(card, 1.0, 0.15);
  card.on_hover(false, {0, 0}, now);
  now = frames(card, now, 1.0);
  EXPECT_FALSE(card.selected);
  EXPECT_EQ(card.progress, 0);

  // Marker index 2 in world copy 1; the copy is kept with the selection.
  card.on_hover(true, {2, 1}, now);
  now = frames(card, now, 0.19);
  EXPECT_FALSE(card.selected);  // still waiting
  now = frames(card, now, 0.2);
  EXPECT_EQ(card.selected, (MarkerRef{2, 1}));
  EXPECT_EQ(card.progress, 1.0f);  // opened over 0.14 s
}

TEST(CardState, AnOpenCardSwitchesAtOnceAndClosesAfterLingering) {
  CardState card;
  card.on_hover(true, {0, 0}, 0);
  double now = frames(card, 0, 0.5);
  ASSERT_EQ(card.progress, 1.0f);
  card.on_hover(false, {0, 0}, now);
  // Leaving one chip and entering the next at the same moment must not start the closing or a new
  // wait.
  card.on_hover(true, {3, 0}, now);
  card.step(now + kFrame, kFrameF);
  EXPECT_EQ(card.selected, (MarkerRef{3, 0}));  // no 0.2 s wait

  // Off the chip into the card: it stays open.
  card.card_bounds = Rect{100, 100, 356, 300};
  card.selected_chip = Rect{0, 0, 50, 20};
  // Leaving the chip clears the hover, and the pointer move inside the card's bounds gives it back
  // to the selected marker. Without that the card would close while the pointer is on it.
  card.on_hover(false, {3, 0}, now);
  EXPECT_TRUE(card.on_pointer_move({200, 200}, now));
  EXPECT_EQ(card.hover, (MarkerRef{3, 0}));
  now = frames(card, now, 1.0);
  EXPECT_EQ(card.progress, 1.0f);
  // Out of the card: 0.18 s of lingering, then 0.1 s of closing.
  EXPECT_TRUE(card.on_pointer_move({500, 500}, now));
  const double left = now;
  // Ten frames are still inside the 0.18 s; two more make 0.2 s, so closing has begun.
  now = frames(card, now, 10 * kFrame);  // 0.167 s
  EXPECT_EQ(card.progress, 1.0f);
  now = frames(card, now, 2 * kFrame);
  EXPECT_LT(card.progress, 1.0f);
  while (card.progress > 0) {
    now += kFrame;
    card.step(now, kFrameF);
  }
  // The selection lasts as long as the card is visible and is dropped when progress reaches 0.
  EXPECT_FALSE(card.selected);
  EXPECT_LE(now - left, 0.18 + 0.1 + 2 * kFrame);
}

TEST(CardState, OtherChipsFadeToAQuarter) {
  CardState card;
  card.selected = MarkerRef{1, 0};
  card.progress = 1;
  // The argument is a marker index: marker 1 owns the card and keeps its full opacity.
  EXPECT_FLOAT_EQ(card.other_chip_opacity(0), 0.25f);
  EXPECT_FLOAT_EQ(card.other_chip_opacity(1), 1.0f);
  card.progress = 0;
  EXPECT_FLOAT_EQ(card.other_chip_opacity(0), 1.0f);
}

TEST(PlaceCard, AboveBelowAndBeside) {
  struct Case {
    Vec anchor;
    float height;
    CardPlacement::Side side;
    float x, top;
  };
  // Above, the card ends 10 px over the anchor: 300 - 150 - 10 = 140. At y = 100 that would be
  // -60, so it goes below, at 110. In a view 200 px high it would then end at 260, so it moves
  // beside the chip, by half of Norway's 51.6 px chip plus 134: 159.8.
  const float h = 150;
  for (const Case& c : {Case{{400, 300}, 600, CardPlacement::Side::Above, 400, 140},
                        {{400, 100}, 600, CardPlacement::Side::Below, 400, 110},
                        {{50, 100}, 600, CardPlacement::Side::Below, 136, 110},           // clamped to 136
                        {{300, 100}, 200, CardPlacement::Side::Beside, 300 + 159.8f, 25},  // left half: moves right
                        {{700, 100}, 200, CardPlacement::Side::Beside, 700 - 159.8f, 25}}) {
    const auto placed = place_card(c.anchor, h, 800, c.height, "Norway", 1.0f);
    EXPECT_EQ(placed.side, c.side) << c.anchor.x << "," << c.anchor.y;
    EXPECT_FLOAT_EQ(placed.x, c.x) << c.anchor.x << "," << c.anchor.y;
    EXPECT_FLOAT_EQ(placed.top, c.top) << c.anchor.x << "," << c.anchor.y;
  }
  // Opening, the card starts 6 px nearer its anchor.
  EXPECT_FLOAT_EQ(place_card({400, 300}, h, 800, 600, "Norway", 0).top, 146);
  EXPECT_FLOAT_EQ(place_card({400, 100}, h, 800, 600, "Norway", 0).top, 104);
}

TEST(Card, HeightAndPicks) {
  // Each pair holds the rows shown and the total. A section takes 26 px plus 24 a row, here 26 +
  // 72 = 98, and 22 more when the total exceeds the rows. An empty section takes nothing.
  EXPECT_EQ(card_height({{3, 3}}), 48 + 98);
  EXPECT_EQ(card_height({{3, 10}}), 48 + 98 + 22);
  EXPECT_EQ(card_height({{0, 0}, {1, 1}}), 48 + 50);

  Marker m;
  for (int i = 0; i < 10; ++i) m.apps.emplace_back("app" + std::to_string(i), 10);
  std::vector<bool> known(10, true);
  CardPick apps = pick_apps(m, known);
  EXPECT_EQ(apps.rows, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(apps.icons, (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(apps.total, 10u);
  // An unknown app loses its row to the next known one. The icons stay at positions 3 to 7
  // regardless, so app 3 now appears in both.
  known[1] = false;
  apps = pick_apps(m, known);
  EXPECT_EQ(apps.rows, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(apps.icons, (std::vector<std::size_t>{3, 4, 5, 6, 7}));

  for (int i = 0; i < 9; ++i) m.destinations.emplace_back(sorvanel_core::report::Place::domain("d" + std::to_string(i)), 5);
  CardPick destinations = pick_destinations(m);
  EXPECT_EQ(destinations.rows.size(), 3u);
  EXPECT_EQ(destinations.icons, (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(destinations.total, 9u);
}

TEST(Remap, MotionAndSelectionFollowTheirCountry) {
  MarkerSet old_set;
  for (const char* label : {"Norway", "Japan", "Chile"}) old_set.markers.push_back({label, {}, {}, 0, 0, 1, 0});
  std::vector<MarkerMotion> motion(3);
  motion[0].nudge = 5;
  motion[1].nudge = 7;
  motion[1].edge = {true, {10, 10}};
  motion[2].edge = {false, {3, 3}};
  CardState card;
  card.hover = MarkerRef{1, 1};
  card.selected = MarkerRef{1, 1};
  card.progress = 1;

  MarkerSet new_set;
  for (const char* label : {"Chile", "Japan", "Peru"}) new_set.markers.push_back({label, {}, {}, 0, 0, 1, 0});
  // Markers are matched by label, not index: Chile moves from 2 to 0, Norway's motion is dropped,
  // and Peru starts from defaults.
  remap(old_set, new_set, motion, card);
  ASSERT_EQ(motion.size(), 3u);
  EXPECT_EQ(motion[1].nudge, 7);
  EXPECT_TRUE(motion[1].edge.placed);
  EXPECT_EQ(motion[0].edge.point, (Vec{0, 0}));  // an unplaced edge chip does not carry over
  EXPECT_EQ(motion[2].nudge, 0);
  EXPECT_EQ(card.selected, (MarkerRef{1, 1}));

  // The selected country is gone: the card goes at once.
  MarkerSet without;
  without.markers.push_back({"Peru", {}, {}, 0, 0, 1, 0});
  remap(new_set, without, motion, card);
  EXPECT_FALSE(card.selected);
  EXPECT_FALSE(card.hover);
  EXPECT_EQ(card.progress, 0);
}

TEST(Notice, NamesTheWindowInLowerCase) {
  EXPECT_EQ(no_traffic_notice(state::TimeWindow::FifteenMinutes), "No internet traffic: last 15 minutes");
  EXPECT_EQ(no_traffic_notice(state::TimeWindow::Day), "No internet traffic: last 24 hours");
}

}  // namespace
}  // namespace Sorvanel::map
