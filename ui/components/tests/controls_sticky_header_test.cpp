/*
 * Pins the numbers of a page header that shrinks as the page scrolls. A scroll offset first goes
 * through collapse, which yields a whole number c from 0 to 112; progress turns c into a 0 to 1
 * fraction, and header_values turns c and the sidebar fold into sizes, paddings and opacities.
 * needs_redraw compares two c values to decide whether anything visible changed.
 */
#include "ui/components/sticky_header.h"

#include <gtest/gtest.h>

namespace Sorvanel::components::sticky_page {
namespace {

TEST(StickyHeader, Collapse) {
  struct Case {
    double offset, max, c;
  };
  // The offset is limited to the scrollable range and to 112, then rounded with halves going up:
  // 0.4 gives 0, 0.5 gives 1 and 47.5 gives 48. A negative offset or a negative maximum gives 0.
  const Case cases[] = {
      {0, 500, 0},   {0.4, 500, 0}, {0.5, 500, 1}, {1, 500, 1},      {47.5, 500, 48}, {200, 500, 112},
      {200, 0, 0},   {30, -20, 0},  {-15, 500, 0}, {90.2, 90.2, 90}, {112.4, 900, 112},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse(c.offset, c.max), c.c) << "offset " << c.offset << " max " << c.max;
  }
}

TEST(StickyHeader, ProgressStepsAndRedraws) {
  EXPECT_EQ(progress(0), 0);
  // Progress is c / 48, moved to the nearest 1/24 and held at 1 from 48 on. For c = 1 that is half
  // a step, which rounds up to a full 1/24.
  EXPECT_EQ(progress(1), 1.0 / 24);
  EXPECT_EQ(progress(24), 0.5);
  EXPECT_EQ(progress(48), 1);
  EXPECT_EQ(progress(112), 1);

  struct Case {
    double before, after, fold;
    bool redraw;
  };
  // At fold 0 only a change of progress matters: 1 and 2 both land on 1/24, so no redraw, while 3
  // is one and a half steps and rounds up to 2/24. Past 48 progress stays at 1, so 60 to 80
  // redraws only when folded, where the layout keeps following c.
  const Case cases[] = {
      {0, 0, 0, false},   {0, 1, 0, true},   {1, 2, 0, false},   {2, 3, 0, true},   {48, 112, 0, false},
      {60, 80, 0, false}, {60, 80, 1, true}, {60, 60, 1, false}, {46, 47, 0, true}, {47, 48, 0, false},
      {112, 112, 0.5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_redraw(c.before, c.after, c.fold), c.redraw)
        << c.before << " -> " << c.after << " fold " << c.fold;
  }
  EXPECT_EQ(header_space(0), 100);
  EXPECT_EQ(header_space(1), 116);
}

// The header at scroll 0, 48 and 200 (on a page that can scroll 1000 px),
// with the sidebar shown (fold 0) and folded away (fold 1).
TEST(StickyHeader, ValuesAtScroll0_48_200) {
  struct Shown {
    double scroll;
    double p, title, line, icon, gap, subtitle_h, subtitle_opacity, pad_top, pad_bottom, trailing, bg, rule, shadow;
  };
  // The rows for 48 and 200 are equal because progress is already 1 at 48, so further scrolling
  // changes nothing while the sidebar is shown.
  const Shown shown[] = {
      {0, 0, 24, 26, 48, 14, 16, 1, 28, 0, 48, 0, 0, 0},
      {48, 1, 15, 20, 28, 10, 0, 0, 10, 10, 28, 0.96, 1, 0.1},
      {200, 1, 15, 20, 28, 10, 0, 0, 10, 10, 28, 0.96, 1, 0.1},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(testing::Message() << "shown, scroll " << s.scroll);
    const HeaderValues v = header_values(collapse(s.scroll, 1000), 0, false, true);
    EXPECT_FALSE(v.folded);
    EXPECT_EQ(v.p, s.p);
    EXPECT_EQ(v.title.title_size, s.title);
    EXPECT_EQ(v.title.line_height, s.line);
    EXPECT_EQ(v.title.icon_size, s.icon);
    EXPECT_EQ(v.title.gap, s.gap);
    EXPECT_EQ(v.gap, s.gap);
    EXPECT_EQ(v.title.subtitle_height, s.subtitle_h);
    EXPECT_EQ(v.title.subtitle_opacity, s.subtitle_opacity);
    EXPECT_EQ(v.padding_top, s.pad_top);
    EXPECT_EQ(v.padding_bottom, s.pad_bottom);
    EXPECT_EQ(v.padding_left, 32);
    EXPECT_EQ(v.trailing_height, s.trailing);
    EXPECT_NEAR(v.look.background_alpha, s.bg, 1e-12);
    EXPECT_EQ(v.look.line_alpha, s.rule);
    EXPECT_NEAR(v.look.shadow_alpha, s.shadow, 1e-12);
  }

  struct Folded {
    double scroll;
    double c, large_opacity, large_top, compact_opacity, compact_shift, trailing_offset, bg, rule, shadow;
    bool accessory_on_large;
  };
  // The large title moves up one pixel per pixel of c: 44 - 48 = -4 and 44 - 112 = -68. The
  // trailing offset starts at the same 44 but stops at 0. At 48 the background is already at full
  // strength while the line, the shadow and the compact title are still absent.
  const Folded folded[] = {
      {0, 0, 1, 44, 0, -12, 44, 0, 0, 0, true},
      {48, 48, 0.4, -4, 0, -12, 0, 0.96, 0, 0, false},
      {200, 112, 0, -68, 1, 0, 0, 0.96, 1, 0.4, false},
  };
  for (const Folded& f : folded) {
    SCOPED_TRACE(testing::Message() << "folded, scroll " << f.scroll);
    const HeaderValues v = header_values(collapse(f.scroll, 1000), 1, true, true);
    EXPECT_TRUE(v.folded);
    EXPECT_EQ(v.c, f.c);
    EXPECT_NEAR(v.large_opacity, f.large_opacity, 1e-12);
    EXPECT_EQ(v.large_top, f.large_top);
    EXPECT_EQ(v.large_right, 260);
    EXPECT_EQ(v.compact_opacity, f.compact_opacity);
    EXPECT_EQ(v.compact_shift, f.compact_shift);
    EXPECT_EQ(v.trailing_offset, f.trailing_offset);
    EXPECT_EQ(v.bar_height, 48);
    EXPECT_EQ(v.padding_left, 124);
    EXPECT_EQ(v.gap, 10);
    EXPECT_NEAR(v.look.background_alpha, f.bg, 1e-12);
    EXPECT_EQ(v.look.line_alpha, f.rule);
    EXPECT_NEAR(v.look.shadow_alpha, f.shadow, 1e-12);
    EXPECT_EQ(v.accessory_on_large, f.accessory_on_large);
  }
}

TEST(StickyHeader, FoldedLayoutFollowsFoldAndTrailing) {
  const HeaderValues half = header_values(20, 0.5, false, false);
  // Half a fold gives half of each fold share: the top is 8 + 28 - 20 = 16 and the left padding 46
  // + 32 = 78. At fold 1 the same sums give the 44 and 124 of the folded table.
  EXPECT_EQ(half.large_top, 16 * 0.5 + 28 - 20);
  EXPECT_EQ(half.padding_left, 92 * 0.5 + 32);
  EXPECT_EQ(half.large_right, 32);
  EXPECT_NEAR(half.look.background_alpha, 0.96, 1e-12);  // S = 1 from c = 12 on
}

}  // namespace
}  // namespace Sorvanel::components::sticky_page
