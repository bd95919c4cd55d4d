/*
 * Checks how a name becomes a monogram and a colour, and how a place becomes a destination badge
 * built from both ideas. The colour starts from a hash of the name, so the same name keeps its hue
 * in light and dark. The badge tests reuse monogram_colour() to work out the colour they expect,
 * so they rely on the colour tests before them.
 */
#include "ui/components/monogram.h"

#include <gtest/gtest.h>

#include "core/net/ip.h"
#include "core/report/place.h"
#include "ui/components/tiles.h"

namespace Sorvanel::components {
namespace {

// The expected text can be longer than one character, because upper-casing a single scalar may
// expand it. An empty name gives a question mark.
TEST(Initial, FirstScalarInFullUpperCase) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"", "?"},
      {"safari", "S"},
      {"ßtraße", "SS"},             // the full mapping: two letters
      {"ŉandroid", "ʼN"},           // one letter, two characters
      {"\xF0\x9F\x98\x80smile", "\xF0\x9F\x98\x80"},  // an emoji is kept whole
      {"éclair", "É"},
      {"1Password", "1"},
      {"ﬃ", "FFI"},                 // a ligature gives three
  };
  for (const auto& c : cases) EXPECT_EQ(initial(c.name), c.expected) << c.name;
}

TEST(MonogramColour, HueFromTheNameSaturationAndLightnessByAppearance) {
  // The hash of nothing is the start value: 2166136261 mod 360 = 61.
  EXPECT_EQ(fnv1a(""), 2166136261u);
  EXPECT_FLOAT_EQ(monogram_colour("", false).h, 61.0f / 360.0f);
  EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
  // 0xe40c292c is 3826002220, which leaves 340 modulo 360, so the hue is 340/360 of the circle.
  EXPECT_FLOAT_EQ(monogram_colour("a", false).h, static_cast<float>(0xe40c292cu % 360u) / 360.0f);

  const theme::Hsla light = monogram_colour("example.com", false);
  const theme::Hsla dark = monogram_colour("example.com", true);
  // Compared exactly: the appearance may change saturation and lightness but must not touch the
  // hue.
  EXPECT_EQ(light.h, dark.h);
  EXPECT_FLOAT_EQ(light.s, 0.66f);
  EXPECT_FLOAT_EQ(light.l, 0.49f);
  EXPECT_FLOAT_EQ(dark.s, 0.62f);
  EXPECT_FLOAT_EQ(dark.l, 0.64f);
  EXPECT_FLOAT_EQ(dark.a, 1.0f);
}

TEST(DestinationBadge, LabelAndDrawingByPlace) {
  using sorvanel_core::report::Place;
  // The cases below keep pointers to these two themes, so both must outlive the table.
  const theme::Theme light = theme::Theme::light();
  const theme::Theme dark = theme::Theme::dark_palette();
  const struct {
    Place place;
    const theme::Theme* theme;
    std::string label;
    bool globe;
  } cases[] = {
      {Place::domain("example.com"), &light, "example.com", false},
      {Place::host("printer.local"), &dark, "printer.local", false},
      {Place::address(*sorvanel_core::net::IpAddr::parse("192.0.2.7")), &light, "192.0.2.7", true},
      {Place::address(*sorvanel_core::net::IpAddr::parse("2001:db8:0:0::1")), &light, "2001:db8::1", true},
      {Place::dns(), &light, "Unknown", true},
      {Place::discovery(), &dark, "Unknown", true},
      {Place::unknown(), &light, "Unknown", true},
  };
  // Names get their own colour and no globe; addresses and places without a name get the globe.
  // The label comes from the parsed address, so 2001:db8:0:0::1 is shown in its shortest form,
  // 2001:db8::1.
  for (const auto& c : cases) {
    const tiles::Destination d = tiles::destination(c.place, *c.theme);
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.globe, c.globe) << c.label;
    // Globe badges share the muted text colour of the theme, whatever their label; only the others
    // are coloured by name.
    const theme::Hsla expected = c.globe ? c.theme->text_muted : monogram_colour(c.label, c.theme->dark);
    EXPECT_EQ(d.colour, expected) << c.label;
  }
}

}  // namespace
}  // namespace Sorvanel::components
