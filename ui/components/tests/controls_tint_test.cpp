/*
 * Checks the colour arithmetic behind tinted surfaces, button fills and shadows in the light and
 * dark themes. Tinting first flattens the theme's card over its background and then mixes in a
 * fixed share of the colour, so the result is opaque. Expected mixes are worked out in RGB, which
 * is why the conversions are tested first.
 */
#include "ui/components/tint.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

using theme::Hsla;
using theme::Theme;

void expect_rgb_near(const Rgb& a, const Rgb& b, double eps = 1e-6) {
  EXPECT_NEAR(a.r, b.r, eps);
  EXPECT_NEAR(a.g, b.g, eps);
  EXPECT_NEAR(a.b, b.b, eps);
}

TEST(Tint, RgbAndBack) {
  struct Case {
    Hsla hsla;
    Rgb rgb;
  };
  // For the fifth row, lightness 0.75 and saturation 0.5 give a channel spread of (1 - 0.5) * 0.5
  // = 0.25, centred on 0.75, hence 0.625 and 0.875.
  const Case cases[] = {
      {{0, 1, 0.5f, 1}, {1, 0, 0}},
      {{1.0f / 3, 1, 0.5f, 1}, {0, 1, 0}},
      {{2.0f / 3, 1, 0.5f, 1}, {0, 0, 1}},
      {{0, 0, 0.25f, 1}, {0.25, 0.25, 0.25}},
      {{0.5f, 0.5f, 0.75f, 1}, {0.625, 0.875, 0.875}},
      {{0.9f, 0.6f, 0.3f, 1}, {0.48, 0.12, 0.336}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.hsla.h << " s " << c.hsla.s << " l " << c.hsla.l);
    expect_rgb_near(to_rgb(c.hsla), c.rgb);
    // The round trip is compared as RGB rather than HSL because a grey has no definite hue, so its
    // HSL form need not come back the same.
    expect_rgb_near(to_rgb(to_hsla(c.rgb)), c.rgb);
  }
}

TEST(Tint, MixesOverTheCompositedCard) {
  // The share of the colour depends on the theme, 0.28 in light and 0.4 in dark, and not on the
  // colour's own alpha: the red below has alpha 0.2 and is still mixed at 0.28.
  const Theme light = Theme::light();
  const Theme dark = Theme::dark_palette();
  // The light card is opaque white: tinting it gives it back.
  const Hsla card = tint(light, light.card);
  EXPECT_EQ(card.a, 1);
  expect_rgb_near(to_rgb(card), {1, 1, 1});

  // Pure red over the light card: 0.72 white + 0.28 red.
  expect_rgb_near(to_rgb(tint(light, {0, 1, 0.5f, 0.2f})), {1, 0.72, 0.72}, 1e-6);

  // Dark: the card (white at 0.04) over the background, then 0.4 of the colour.
  const Rgb bg = to_rgb(dark.background);
  // Flattens the dark card for one channel: white at 0.04 adds 0.04, and the background keeps the
  // other 0.96.
  const auto base = [&](double channel) { return 0.04 + channel * 0.96; };
  expect_rgb_near(to_rgb(tint(dark, {2.0f / 3, 1, 0.5f, 1})),
                  {base(bg.r) * 0.6, base(bg.g) * 0.6, base(bg.b) * 0.6 + 0.4}, 1e-5);
  // Even a colour with alpha 0 must come out opaque.
  for (const Hsla& c : {dark.accent, dark.text, Hsla{0.3f, 0.2f, 0.1f, 0}}) EXPECT_EQ(tint(dark, c).a, 1);
}

TEST(Tint, FactorsAndFills) {
  // The factor multiplies the alpha, 0.5 * 0.7 = 0.35, and is first limited to 0 to 1. So 1.5
  // leaves the alpha at 0.5 and -1 brings it to 0.
  EXPECT_FLOAT_EQ(at_factor({0.2f, 0.3f, 0.4f, 0.5f}, 0.7).a, 0.35f);
  EXPECT_FLOAT_EQ(at_factor({0.2f, 0.3f, 0.4f, 0.5f}, 1.5).a, 0.5f);
  EXPECT_FLOAT_EQ(at_factor({0.2f, 0.3f, 0.4f, 0.5f}, -1).a, 0);

  // The fills are ordered rest, hovered, pressed. Dark uses white at rising alpha, while light
  // takes the theme's control colours.
  const button::Fills dark = button::fills(Theme::dark_palette());
  EXPECT_EQ(dark[0], (Hsla{0, 0, 1, 0.10f}));
  EXPECT_EQ(dark[1], (Hsla{0, 0, 1, 0.14f}));
  EXPECT_EQ(dark[2], (Hsla{0, 0, 1, 0.18f}));
  const Theme light = Theme::light();
  EXPECT_EQ(button::fills(light), (button::Fills{light.control, light.control_hover, light.control_pressed}));
}

TEST(Tint, ShadowLists) {
  const Theme light = Theme::light();
  const Theme dark = Theme::dark_palette();
  const auto black = [](float a) { return Hsla{0, 0, 0, a}; };
  struct Case {
    const char* name;
    ShadowList got;
    ShadowList want;
  };
  // The themes differ in more than alpha. The dark card borrows the popover's list, the dark
  // surface keeps only a highlight entry, and the dark pill has one entry where the light one has
  // two.
  const Case cases[] = {
      {"popover light", popover_shadow(light), {{black(0.05f), 0, 1, 3}, {black(0.10f), 0, 8, 28}}},
      {"popover dark", popover_shadow(dark), {{black(0.30f), 0, 1, 3}, {black(0.45f), 0, 8, 28}}},
      {"card light", card_shadow(light), {{black(0.04f), 0, 0.5, 1.5}, {black(0.04f), 0, 1, 5}}},
      {"card dark", card_shadow(dark), popover_shadow(dark)},
      {"control light", control_shadow(light), {{light.highlight, 0, 1, 0, 0, true}, {black(0.06f), 0, 1, 3}}},
      {"control dark", control_shadow(dark), {{dark.highlight, 0, 1, 0, 0, true}, {black(0.25f), 0, 1, 3}}},
      {"surface light", surface_shadow(light), {{black(0.04f), 0, 0, 0, 1}, {black(0.025f), 0, 1, 3}}},
      {"surface dark", surface_shadow(dark), {{dark.highlight, 0, 1, 0, 0, true}}},
      {"pill light", pill_shadow(light), {{black(0.05f), 0, 1, 2}, {black(0.05f), 0, 2, 8}}},
      {"pill dark", pill_shadow(dark), {{black(0.18f), 0, 1, 3}}},
      {"medium", medium_shadow(), {{black(0.1f), 0, 4, 6, -1}, {black(0.1f), 0, 2, 4, -2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace Sorvanel::components
