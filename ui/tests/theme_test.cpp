/*
 * Pins the light and dark palettes to exact numbers, then checks which palette each appearance
 * gets, how colours are clamped and faded, and that installing a theme replaces the one before.
 * The numbers are written out again here rather than taken from the theme, so a deliberate change
 * of colour has to be made in both places.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

namespace Sorvanel::theme {
namespace {

// Every colour of both palettes, field by field.
TEST(Theme, Palettes) {
  struct Row {
    const char* name;
    // A pointer to member lets one loop read the same field from both palettes. A colour added to
    // Theme is not checked until it has a row here.
    Hsla Theme::*field;
    Hsla light;
    Hsla dark;
  };
  // Each colour is hue, saturation, lightness and alpha, all from 0 to 1, so a hue of 0.667 is
  // about 240 degrees. In the dark palette `surface` and `background` are the same colour, while
  // in the light one they differ.
  const Row rows[] = {
      {"glass", &Theme::glass, {0.6f, 0.2f, 0.97f, 0.78f}, {0.08f, 0.04f, 0.09f, 0.66f}},
      {"background", &Theme::background, {0.667f, 0.11f, 0.962f, 1}, {0.07f, 0.02f, 0.125f, 1}},
      {"surface", &Theme::surface, {0, 0, 1, 1}, {0.07f, 0.02f, 0.125f, 1}},
      {"text", &Theme::text, {0.67f, 0.05f, 0.12f, 1}, {0, 0, 0.96f, 1}},
      {"text_muted", &Theme::text_muted, {0.67f, 0.03f, 0.42f, 1}, {0.64f, 0.04f, 0.6f, 1}},
      {"hover", &Theme::hover, {0, 0, 0, 0.04f}, {0.07f, 0.15f, 0.9f, 0.055f}},
      {"pressed", &Theme::pressed, {0, 0, 0, 0.09f}, {0, 0, 0, 0.16f}},
      {"frost", &Theme::frost, {0, 0, 1, 0.85f}, {0.07f, 0.1f, 0.85f, 0.1f}},
      {"border", &Theme::border, {0, 0, 0, 0.06f}, {0, 0, 1, 0.07f}},
      {"control", &Theme::control, {0, 0, 1, 1}, {0, 0, 1, 0.055f}},
      {"control_hover", &Theme::control_hover, {0, 0, 0.965f, 1}, {0, 0, 1, 0.095f}},
      {"control_pressed", &Theme::control_pressed, {0, 0, 0.925f, 1}, {0, 0, 1, 0.14f}},
      {"control_border", &Theme::control_border, {0, 0, 0, 0.1f}, {0, 0, 1, 0.1f}},
      {"outline", &Theme::outline, {0, 0, 0, 0.075f}, {0, 0, 1, 0.13f}},
      {"track", &Theme::track, {0, 0, 0, 0.05f}, {0, 0, 1, 0.07f}},
      {"card", &Theme::card, {0, 0, 1, 1}, {0, 0, 1, 0.04f}},
      {"rim_top", &Theme::rim_top, {0, 0, 0, 0.07f}, {0.09f, 0.5f, 0.85f, 0.3f}},
      {"rim_bottom", &Theme::rim_bottom, {0, 0, 0, 0.07f}, {0, 0, 1, 0.07f}},
      {"highlight", &Theme::highlight, {0, 0, 1, 0.9f}, {0, 0, 1, 0.09f}},
      {"glow", &Theme::glow, {0.07f, 0.95f, 0.6f, 0}, {0.07f, 1, 0.6f, 0.02f}},
      {"wash", &Theme::wash, {0, 0, 0, 0.05f}, {0, 0, 1, 0.1f}},
      {"accent", &Theme::accent, {0.5575f, 0.88f, 0.68f, 1}, {0.56f, 0.5f, 0.3f, 1}},
      {"olive", &Theme::olive, {0.27f, 0.4f, 0.38f, 1}, {0.26f, 0.28f, 0.23f, 1}},
  };
  const Theme light = Theme::light();
  const Theme dark = Theme::dark_palette();
  for (const Row& r : rows) {
    // The comparison is exact, which works because both sides come from the same literals. A
    // colour that is computed instead could differ in its last bit.
    EXPECT_EQ(light.*r.field, r.light) << r.name;
    EXPECT_EQ(dark.*r.field, r.dark) << r.name;
  }
  // The blues run from lightest to darkest in both palettes, with the hue rising by 0.005 a step.
  // Arrays compare place by place, so the order is checked as well as the shades.
  const std::array<Hsla, 6> light_blues = {{{0.5575f, 0.88f, 0.68f, 1},
                                            {0.5625f, 0.87f, 0.665f, 1},
                                            {0.5675f, 0.86f, 0.65f, 1},
                                            {0.5725f, 0.85f, 0.63f, 1},
                                            {0.5775f, 0.84f, 0.605f, 1},
                                            {0.5825f, 0.83f, 0.575f, 1}}};
  const std::array<Hsla, 6> dark_blues = {{{0.56f, 0.5f, 0.3f, 1},
                                           {0.565f, 0.51f, 0.285f, 1},
                                           {0.57f, 0.52f, 0.27f, 1},
                                           {0.575f, 0.53f, 0.255f, 1},
                                           {0.58f, 0.54f, 0.24f, 1},
                                           {0.585f, 0.55f, 0.22f, 1}}};
  // Unlike the blues, the greens are not sorted by lightness: the second is the darkest in both
  // palettes.
  const std::array<Hsla, 5> light_greens = {{{0.235f, 0.66f, 0.84f, 1},
                                             {0.23f, 0.52f, 0.75f, 1},
                                             {0.18f, 0.56f, 0.86f, 1},
                                             {0.14f, 0.5f, 0.92f, 1},
                                             {0.12f, 0.3f, 0.96f, 1}}};
  const std::array<Hsla, 5> dark_greens = {{{0.25f, 0.28f, 0.32f, 1},
                                            {0.24f, 0.26f, 0.28f, 1},
                                            {0.19f, 0.26f, 0.36f, 1},
                                            {0.15f, 0.22f, 0.42f, 1},
                                            {0.12f, 0.15f, 0.52f, 1}}};
  EXPECT_EQ(light.blues, light_blues);
  EXPECT_EQ(dark.blues, dark_blues);
  EXPECT_EQ(light.greens, light_greens);
  EXPECT_EQ(dark.greens, dark_greens);
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  // The accent is the first blue, so changing one means changing the other.
  EXPECT_EQ(light.accent, light.blues[0]);
  EXPECT_EQ(dark.accent, dark.blues[0]);
}

TEST(Theme, ForAppearance) {
  EXPECT_EQ(Theme::for_appearance(Appearance::Light), Theme::light());
  EXPECT_EQ(Theme::for_appearance(Appearance::VibrantLight), Theme::light());
  EXPECT_EQ(Theme::for_appearance(Appearance::Dark), Theme::dark_palette());
  EXPECT_EQ(Theme::for_appearance(Appearance::VibrantDark), Theme::dark_palette());
  // The lines above compare one call with another; this one ties the result to a written-out
  // colour.
  EXPECT_EQ(Theme::for_appearance(Appearance::Light).text, (Hsla{0.67f, 0.05f, 0.12f, 1}));
}

TEST(Theme, ColoursAreClampedAndScaled) {
  // Values outside 0 to 1 are cut off at the nearer end. The hue does not wrap round either: 1.5
  // gives 1, not 0.5. The parentheses keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ((Hsla{1.5f, -0.2f, 0.5f, 2}), (Hsla{1, 0, 0.5f, 1}));
  // `at` multiplies the alpha rather than replacing it: 0.8 * 0.5 = 0.4.
  EXPECT_EQ((Hsla{0.5f, 0.5f, 0.5f, 0.8f}).at(0.5f), (Hsla{0.5f, 0.5f, 0.5f, 0.4f}));
}

TEST(Theme, InstalledTheme) {
  // The installed theme outlives the call and is shared, so this test leaves the light one in
  // place for whatever runs after it in the same process.
  install(Theme::dark_palette());
  EXPECT_TRUE(installed().dark);
  install(Theme::light());
  EXPECT_FALSE(installed().dark);
}

}  // namespace
}  // namespace Sorvanel::theme
