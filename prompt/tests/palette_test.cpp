/*
 * Checks colour lookup: which appearances share a palette object, which number reaches which named
 * colour, and what turning the flame off changes. Identity is tested by address and content by
 * value, since two colours can be equal without being the same member.
 */
#include "prompt/palette.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvanel_prompt::queue {
namespace {

TEST(PromptPalette, VibrantAppearancesShareThePlainOnes) {
  EXPECT_EQ(&prompt_palette(Appearance::VibrantLight), &prompt_palette(Appearance::Light));
  EXPECT_EQ(&prompt_palette(Appearance::VibrantDark), &prompt_palette(Appearance::Dark));
  // This compares contents, so a light palette that was merely a second copy of the dark one would
  // fail.
  EXPECT_NE(prompt_palette(Appearance::Light), prompt_palette(Appearance::Dark));
}

TEST(PromptPalette, ColoursByNameAndNumber) {
  const Palette& light = prompt_palette(Appearance::Light);
  const Palette& dark = prompt_palette(Appearance::Dark);
  EXPECT_EQ(light.colour(0), (Hsla{0.08f, 0.95f, 0.68f, 0.9f}));
  EXPECT_EQ(dark.colour(0), (Hsla{0.08f, 0.9f, 0.75f, 0.75f}));
  EXPECT_EQ(&light.colour(6), &light.surface);
  EXPECT_EQ(light.surface, (Hsla{0.6f, 0.2f, 0.98f, 1}));
  EXPECT_EQ(&dark.colour(12), &dark.text);
  EXPECT_EQ(dark.text, (Hsla{0, 0, 0.96f, 1}));
  EXPECT_EQ(&light.colour(17), &light.button);
  EXPECT_EQ(dark.button_text, (Hsla{0.64f, 0.06f, 0.1f, 1}));
  EXPECT_EQ(&dark.colour(21), &dark.connector);
  EXPECT_EQ(dark.connector, (Hsla{0, 0, 1, 0.3f}));
  // Valid numbers end at 21; the first one past them throws and yields no reference.
  EXPECT_THROW(light.colour(22), std::out_of_range);
  // Every number names a colour of its own.
  for (std::size_t i = 0; i < Palette::kColours; ++i) {
    for (std::size_t j = i + 1; j < Palette::kColours; ++j) EXPECT_NE(&light.colour(i), &light.colour(j));
  }
}

TEST(PromptPalette, WithoutTheFlameTheRimIsFlatAndTheGlowGone) {
  for (Appearance a : {Appearance::Light, Appearance::Dark}) {
    const Palette& palette = prompt_palette(a);
    const Palette flat = palette.without_flame();
    EXPECT_EQ(flat.card_top, palette.card_plain);
    EXPECT_EQ(flat.card_bottom, palette.card_plain);
    EXPECT_EQ(flat.glow.a, 0);
    // Putting the three changed colours back and comparing whole palettes shows that
    // without_flame() altered nothing else.
    Palette rest = flat;
    rest.card_top = palette.card_top;
    rest.card_bottom = palette.card_bottom;
    rest.glow = palette.glow;
    EXPECT_EQ(rest, palette);
  }
}

}  // namespace
}  // namespace sorvanel_prompt::queue
