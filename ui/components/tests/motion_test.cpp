#include <gtest/gtest.h>

#include <unordered_set>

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
