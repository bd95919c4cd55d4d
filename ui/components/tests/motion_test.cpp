#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/components/animation_steps.h"
#include "ui/components/row_motion.h"
#include "ui/components/scroll.h"

namespace Sorvanel::components {
namespace {

using table::MotionEntry;
using table::MotionId;
using table::RowLook;
using table::RowMotion;

TEST(RowMotion, RowsAreNamedByKeyAndGenerationTogether) {
  RowMotion motion;
  motion.entries = {{0, {true, 0}}, {4096, {false, 1}}, {7, {false, -2}}};
  motion.generation = 0;
  EXPECT_EQ(table::motion_id(motion, 99), std::nullopt);
  const MotionId key_4096_first = *table::motion_id(motion, 4096);
  motion.generation = 1;
  const MotionId key_0_second = *table::motion_id(motion, 0);
  // key + generation x 4096 would name both 4096.
  EXPECT_NE(key_4096_first, key_0_second);

  std::unordered_set<MotionId, table::MotionIdHash> ids;
  for (std::uint64_t generation = 0; generation < 4; ++generation) {
    for (std::uint64_t key : {0ull, 1ull, 4095ull, 4096ull, 8192ull, 12288ull}) ids.insert({key, generation});
  }
  EXPECT_EQ(ids.size(), 24u);
}

// Keys "k0", "k1", ... in the given order.
std::vector<std::string> keys_of(const std::vector<int>& order) {
  std::vector<std::string> keys;
  for (int k : order) keys.push_back("k" + std::to_string(k));
  return keys;
}

TEST(RowMotion, RebuildSlidesShortMovesAndEntersNewRowsAndLongJumps) {
  const RowMotion before = RowMotion::rebuild({}, keys_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), false);
  EXPECT_TRUE(before.entries.empty());
  EXPECT_EQ(before.generation, 1u);
  EXPECT_EQ(before.positions.at("k11"), 11u);
  const struct {
    const char* what;
    std::vector<int> order;
    // new position -> (entering, offset)
    std::map<std::uint64_t, std::pair<bool, float>> motions;
  } cases[] = {
      {"the same order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
      {"3 to 0 slides up three rows", {3, 0, 1, 2}, {{0, {false, 3}}, {1, {false, -1}}, {2, {false, -1}}, {3, {false, -1}}}},
      {"0 to 3 slides down three rows", {1, 2, 3, 0}, {{0, {false, 1}}, {1, {false, 1}}, {2, {false, 1}}, {3, {false, -3}}}},
      {"a move of six rows enters", {6, 0, 1, 2, 3}, {{0, {true, 0}}, {1, {false, -1}}, {2, {false, -1}}, {3, {false, -1}}, {4, {false, -1}}}},
      {"a move of five rows slides", {5, 0}, {{0, {false, 5}}, {1, {false, -1}}}},
      {"a new row enters", {0, 99, 1}, {{1, {true, 0}}, {2, {false, -1}}}},
      {"no rows", {}, {}},
  };
  for (const auto& c : cases) {
    const RowMotion after = RowMotion::rebuild(before, keys_of(c.order), true);
    EXPECT_EQ(after.generation, 2u) << c.what;
    EXPECT_EQ(after.positions.size(), c.order.size()) << c.what;
    std::map<std::uint64_t, std::pair<bool, float>> motions;
    for (const auto& [position, entry] : after.entries) motions[position] = {entry.appeared, entry.shift};
    EXPECT_EQ(motions, c.motions) << c.what;
  }
}

TEST(RowMotion, RebuildRemembersOnlyTheFirstTwoHundredRows) {
  std::vector<int> order(260);
  std::iota(order.begin(), order.end(), 0);
  const RowMotion before = RowMotion::rebuild({}, keys_of(order), false);
  EXPECT_EQ(before.positions.size(), 200u);
  EXPECT_FALSE(before.positions.contains("k200"));
  // Row 250 climbs to the top: it was not among the first 200, so it
  // enters; the rows it pushed down slide.
  std::vector<int> climbed = {250};
  for (int i = 0; i < 259; ++i) climbed.push_back(i == 250 ? 259 : i);
  const RowMotion after = RowMotion::rebuild(before, keys_of(climbed), true);
  EXPECT_TRUE(after.entries.at(0).appeared);
  EXPECT_FLOAT_EQ(after.entries.at(1).shift, -1);
  EXPECT_FALSE(after.entries.contains(200));  // rows from 200 on never animate
  EXPECT_EQ(after.entries.size(), 200u);
  // With an empty previous state every row enters; a key given twice keeps
  // its last place.
  const RowMotion fresh = RowMotion::rebuild({}, keys_of({4, 5, 4}), true);
  EXPECT_EQ(fresh.positions.at("k4"), 2u);
  EXPECT_EQ(fresh.entries.size(), 2u);
  EXPECT_TRUE(fresh.entries.at(1).appeared);
  EXPECT_TRUE(fresh.entries.at(2).appeared);
  // Without animation the next rebuild measures from this order.
  const RowMotion still = RowMotion::rebuild(before, keys_of({9, 0}), false);
  EXPECT_TRUE(still.entries.empty());
  const RowMotion next = RowMotion::rebuild(still, keys_of({0, 9}), true);
  EXPECT_EQ(next.entries.size(), 2u);
  EXPECT_FLOAT_EQ(next.entries.at(0).shift, 1);
  EXPECT_EQ(next.generation, 3u);
}

TEST(RowMotion, LookOverTheAnimation) {
  const struct {
    MotionEntry entry;
    float t;
    RowLook look;
  } cases[] = {
      {{false, -2}, 0, {-106, 1}},  // starts two positions (2 x 53 px) above
      {{false, -2}, 1, {0, 1}},
      {{false, 3}, 0, {159, 1}},
      {{false, 3}, 0.5f, {159.0f / 32, 1}},  // e(0.5) = 31/32
      {{true, 0}, 0, {0, 0}},
      {{true, 0}, 0.5f, {0, 31.0f / 32}},
      {{true, 0}, 1, {0, 1}},
      {{false, 1}, 2, {0, 1}},  // past the end it rests in place
  };
  for (const auto& c : cases) {
    const RowLook look = table::row_look(c.entry, c.t);
    EXPECT_FLOAT_EQ(look.top, c.look.top) << c.entry.shift << " at " << c.t;
    EXPECT_FLOAT_EQ(look.opacity, c.look.opacity) << c.entry.shift << " at " << c.t;
  }
  EXPECT_FLOAT_EQ(table::row_ease(0), 0);
  EXPECT_FLOAT_EQ(table::row_ease(0.2f), 1 - 0.8f * 0.8f * 0.8f * 0.8f * 0.8f);
  EXPECT_FLOAT_EQ(table::row_ease(1), 1);
}

// A row may rest in its final look from the first moment the rest of its
// motion stays within half a pixel of its place and half a colour level of
// full opacity, and not a frame earlier.
TEST(RowMotion, RowsRestOnceTheRestOfTheirMotionWouldNotShow) {
  const struct {
    MotionEntry entry;
    float allowed;  // px of the slide, or of opacity
  } cases[] = {
      {{true, 0}, 0.5f / 255},
      {{false, 1}, 0.5f},
      {{false, -1}, 0.5f},
      {{false, 5}, 0.5f},
      {{false, -5}, 0.5f},
  };
  const RowLook rest{0, 1};
  const auto off = [&](const RowLook& look) { return std::max(std::abs(look.top - rest.top), 1 - look.opacity); };
  for (const auto& c : cases) {
    const float at = table::row_rests_at(c.entry);
    EXPECT_GT(at, 0.5f) << c.entry.shift;
    EXPECT_LT(at, 1.0f) << c.entry.shift;
    for (const float t : {at, (at + 1) / 2, 1.0f}) {
      EXPECT_LE(off(table::row_look(c.entry, t)), c.allowed * 1.001f) << c.entry.shift << " at " << t;
    }
    EXPECT_GT(off(table::row_look(c.entry, at - 0.01f)), c.allowed) << c.entry.shift;
  }
  // The further a row slides, the longer it moves.
  EXPECT_LT(table::row_rests_at({false, 1}), table::row_rests_at({false, 5}));
  // A row without a motion rests from the start.
  EXPECT_FLOAT_EQ(table::row_rests_at({false, 0}), 0);
}

TEST(AnimationSteps, FilterPanelDropsIn) {
  const struct {
    float x;
    steps::PanelLook look;
  } cases[] = {
      {0, {-8, 0, {0, 0, 0, 0}}},
      {0.5f, {-4, 0.5f, {0, 0, 0, 0.125f * 0.4f}}},
      {1, {0, 1, {0, 0, 0, 0.4f}}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps::filter_panel(0.4f, c.x), c.look) << c.x;
}

TEST(AnimationSteps, SwitchRowsDialogsAndScreens) {
  EXPECT_FLOAT_EQ(steps::knob_left(2, 14, 0), 2);
  EXPECT_FLOAT_EQ(steps::knob_left(2, 14, 1), 16);
  EXPECT_FLOAT_EQ(steps::knob_left(2, 14, 1.1f), 17.4f);  // a spring may overshoot
  EXPECT_FLOAT_EQ(steps::on_colour_opacity(1.1f), 1);     // its colour may not
  EXPECT_FLOAT_EQ(steps::on_colour_opacity(-0.1f), 0);
  EXPECT_FLOAT_EQ(steps::moving_row_top(3, 0), 159);
  EXPECT_FLOAT_EQ(steps::moving_row_top(-1, 0), -53);
  EXPECT_FLOAT_EQ(steps::moving_row_top(3, 1), 0);
  EXPECT_FLOAT_EQ(steps::appearing_row_opacity(0.25f), 0.25f);
  EXPECT_EQ(steps::dialog_border(0.5f), (theme::Hsla{0.07f, 0.95f, 0.56f, 0.5f}));
  const struct {
    float x;
    steps::EmblemLook look;
  } emblems[] = {{0, {48, 28.8f, 48, 0}}, {1, {120, 72, 120, 1}}};
  for (const auto& e : emblems) {
    const steps::EmblemLook look = steps::emblem(e.x);
    EXPECT_FLOAT_EQ(look.side, e.look.side) << e.x;
    EXPECT_FLOAT_EQ(look.text_size, e.look.text_size) << e.x;
    EXPECT_FLOAT_EQ(look.line_height, e.look.line_height) << e.x;
    EXPECT_FLOAT_EQ(look.opacity, e.look.opacity) << e.x;
  }
  EXPECT_FLOAT_EQ(steps::emblem(1.2f).opacity, 1);
  EXPECT_EQ(steps::screen_content(0), (steps::ContentLook{12, 0}));
  EXPECT_EQ(steps::screen_content(1), (steps::ContentLook{0, 1}));
}

TEST(ElasticScroll, StretchNeverPassesItsLimit) {
  const float pulls[] = {0, 1, 10, 36, 100, 1000, 1e6f};
  float last = -1;
  for (float pull : pulls) {
    const float shown = scroll::stretch(pull);
    EXPECT_LE(shown, 36) << pull;
    EXPECT_LE(shown, pull) << pull;
    EXPECT_GE(shown, last) << pull;  // a longer pull never shows less
    EXPECT_FLOAT_EQ(scroll::stretch(-pull), -shown) << pull;
    last = shown;
  }
  EXPECT_NEAR(scroll::stretch(1), 1, 0.02);  // a short pull follows the finger
}

}  // namespace
}  // namespace Sorvanel::components
