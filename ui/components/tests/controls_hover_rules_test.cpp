/*
 * Checks how an interactive element's look is put together from a base style plus optional hover
 * and pressed refinements. Each test installs refinements on an element through the helper
 * functions, then either calls resolve with a hand-built pointer state or compares the stored
 * refinements directly. A separate tracker test covers how the pressed flag starts and ends, since
 * resolve only reads that flag from the pointer state.
 */
#include "ui/components/hover_rules.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

using theme::Hsla;
using theme::Theme;

// The flags are positional, so a hovered drag is pointer(true, false, false, true). Leaving out
// one of the middle values would silently shift the drag flag into the group hover slot.
PointerState pointer(bool over, bool pressed = false, bool group_hovered = false, bool dragging = false) {
  PointerState p;
  p.over = over;
  p.pressed = pressed;
  p.group_hovered = group_hovered;
  p.dragging = dragging;
  return p;
}

// Pressed wins over hovered and does not need the pointer to be over the row. A drag suppresses
// the hover tint, so the row falls back to its base background, but it does not suppress the
// pressed tint.
TEST(HoverRules, WhichRefinementIsInForce) {
  const Theme t = Theme::light();
  Interactive row;
  row.base.background = Hsla{0, 0, 0, 0};
  hover_tint(row, t);
  active_tint(row, t);
  struct Case {
    const char* name;
    PointerState pointer;
    Hsla background;
  };
  const Case cases[] = {
      {"rest", pointer(false), {0, 0, 0, 0}},
      {"hovered", pointer(true), t.hover},
      {"hovered and pressed", pointer(true, true), t.pressed},
      {"pressed, released outside later", pointer(false, true), t.pressed},
      {"hovered while dragging", pointer(true, false, false, true), {0, 0, 0, 0}},
      {"pressed while dragging", pointer(true, true, false, true), t.pressed},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(row, c.pointer).background, c.background) << c.name;
}

TEST(HoverRules, PressedFollowsTheButtonNotThePointer) {
  PressTracker press;
  // A press made with false must leave the tracker unpressed. Only the later press(true) sets the
  // flag, and release() clears it without being told where the pointer is.
  press.press(false);
  EXPECT_FALSE(press.pressed());
  press.press(true);
  EXPECT_TRUE(press.pressed());
  press.release();  // wherever the pointer is
  EXPECT_FALSE(press.pressed());
}

TEST(HoverRules, PressedLaysOverOnlyWhatItSets) {
  // The alpha of 0.5 gives 0.35 when hovered (0.5 * 0.7) and 0.25 when pressed (0.5 * 0.5). The
  // pressed value comes from the own colour; fading the hovered 0.35 again would give 0.175.
  const Hsla own{0.3f, 0.5f, 0.5f, 0.5f};
  Interactive name;
  name.base.text = own;
  hover_text_faded(name, own);
  active_text_faded(name, own);
  EXPECT_FLOAT_EQ(resolve(name, pointer(true)).text->a, 0.35f);
  EXPECT_FLOAT_EQ(resolve(name, pointer(true, true)).text->a, 0.25f);

  const Theme t = Theme::light();
  Interactive chip;
  hover_text_and_tint(chip, t);
  active_tint(chip, t);
  // The pressed refinement sets only a background, so the text colour still comes from the hover
  // refinement underneath it.
  const Style both = resolve(chip, pointer(true, true));
  EXPECT_EQ(both.background, t.pressed);
  EXPECT_EQ(both.text, t.text);
}

TEST(HoverRules, ASecondRefinementReplacesTheFirst) {
  const Theme t = Theme::light();
  Interactive e;
  hover_tint(e, t);
  hover_text_primary(e, t);
  const Style s = resolve(e, pointer(true));
  // The second hover helper replaces the whole refinement instead of merging into it. The
  // background set by hover_tint is therefore gone, and the base has none to fall back on.
  EXPECT_FALSE(s.background.has_value());
  EXPECT_EQ(s.text, t.text);
}

TEST(HoverRules, NamedStyles) {
  const Theme light = Theme::light();
  const Theme dark = Theme::dark_palette();
  const Hsla c{0.5f, 0.5f, 0.5f, 0.8f};
  struct Case {
    const char* name;
    Interactive e;
    Style hover;
    Style pressed;
  };
  // Gives each case its own fresh element. The helpers hand the element back, which is why a
  // pressed helper can wrap a hover helper; the inner one runs first.
  const auto make = [](auto&& install) {
    Interactive e;
    install(e);
    return e;
  };
  const Case cases[] = {
      {"sidebar light", make([&](Interactive& e) { active_sidebar_item(hover_sidebar_item(e, light), light); }),
       Style::with(light.frost.at(0.3f)), Style::with(light.frost.at(0.5f))},
      {"sidebar dark", make([&](Interactive& e) { active_sidebar_item(hover_sidebar_item(e, dark), dark); }),
       Style::with(dark.hover), Style::with(dark.pressed)},
      {"sidebar row", make([&](Interactive& e) { active_dim(hover_sidebar_row(e, dark)); }),
       Style::with(dark.hover, std::nullopt, 1.0f), Style::with(std::nullopt, std::nullopt, 0.6f)},
      {"onboarding choice", make([&](Interactive& e) { active_light_grey(hover_white_background(e)); }),
       Style::with(Hsla{0, 0, 1, 1}), Style::with(Hsla{0, 0, 0.78f, 1})},
      {"stacked bar", make([&](Interactive& e) { hover_tint_style(e, c); }), Style::with(c.at(0.045f)), Style{}},
      {"secondary button",
       make([&](Interactive& e) { active_background(hover_text_and_background(e, light.text, c), light.pressed); }),
       Style::with(c, light.text), Style::with(light.pressed)},
  };
  for (const Case& k : cases) {
    // A refinement that was never installed counts as an empty style. That lets the stacked bar,
    // which has no pressed look, share the table with the others.
    EXPECT_EQ(k.e.hover.value_or(Style{}), k.hover) << k.name;
    EXPECT_EQ(k.e.pressed.value_or(Style{}), k.pressed) << k.name;
  }
}

TEST(HoverRules, GroupHoverShowsWhileTheRowIsHovered) {
  Interactive button;
  button.base.opacity = 0.35f;
  // The pointer is never over the button itself in this test: hovering the group is enough to
  // raise the opacity from 0.35 to 1, and a drag holds it at the base value.
  group_hover_show(button, "row-7");
  EXPECT_EQ(button.group, "row-7");
  EXPECT_EQ(resolve(button, pointer(false)).opacity, 0.35f);
  EXPECT_EQ(resolve(button, pointer(false, false, true)).opacity, 1.0f);
  EXPECT_EQ(resolve(button, pointer(false, false, true, true)).opacity, 0.35f);
}

}  // namespace
}  // namespace Sorvanel::components
