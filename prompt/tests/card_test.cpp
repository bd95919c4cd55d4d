/*
 * Checks the card's texts and measures against fixed results, from host names and headlines to
 * heights, countdown and text sizes. Questions come from the builders in fakes.h, and a test then
 * changes single fields. Several tests go on changing the same question, so a later expectation
 * also rests on the changes before it.
 */
#include <gtest/gtest.h>

#include <QColor>

#include "prompt/card_font.h"
#include "prompt/card_layout.h"
#include "prompt/card_text.h"
#include "prompt/tests/fakes.h"

namespace sorvanel_prompt::view {
namespace {

using namespace std::chrono_literals;
using protocol::Question;
using testing::app_question;
using testing::site_question;

// The last two labels stay: "a.b.c.d" becomes "c.d". A trailing dot leaves an empty last label,
// which counts as one of the two, hence "com.". IP addresses, recognised in both families, are not
// cut.
TEST(CardText, ShortHost) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {"a.b.c.d", "c.d"},
      {"example.com", "example.com"},
      {"localhost", "localhost"},
      {"www.example.com.", "com."},
      {"93.184.216.34", "93.184.216.34"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(short_host(c.name), c.shown) << c.name;
}

TEST(CardText, Headline) {
  Question q = site_question(1);
  q.app_name = "Safari";
  EXPECT_EQ(headline(q), "Safari wants to connect to example.com");
  // Without a host the headline names the IP address instead.
  q.host.reset();
  EXPECT_EQ(headline(q), "Safari wants to connect to 93.184.216.34");
  EXPECT_EQ(headline(app_question(2)), "Give Transmission full network access?");
}

// Two lines give 244 and a further line adds 21. The count is held between two and four, so the
// heights run from 244 to 244 + 2 * 21 = 286.
TEST(CardLayout, CardHeightForSiteQuestions) {
  Question q = site_question(1);
  q.app_name = "Safari";  // "Safari wants to connect to example.com": two lines
  EXPECT_EQ(card_height_for(q), 244);
  q.app_name = "A";  // one line still counts two
  q.host = "b.c";
  EXPECT_EQ(card_height_for(q), 244);
  // A name of 29 characters fills the first line (232 of 234): three lines.
  q.app_name = std::string(29, 'a');
  // The rest, "wants to connect to example.com", has 31 characters and a line holds 29, so it
  // takes two more lines.
  q.host = "www.example.com";
  EXPECT_EQ(card_height_for(q), 244 + 21);
  // Three overlong words take a line each and the rest needs more, so the text passes the limit of
  // four.
  q.app_name = std::string(400, 'a') + " " + std::string(400, 'b') + " " + std::string(400, 'c');
  EXPECT_EQ(card_height_for(q), 286);  // at most four lines
}

TEST(CardLayout, CardHeightForAppQuestions) {
  // "Give Transmission full" | "network access?": two lines, no sites.
  EXPECT_EQ(card_height_for(app_question(1)), 216);
  // Two sites add three rows of 22, one more than their number: 216 + 66 = 282.
  EXPECT_EQ(card_height_for(app_question(1, {"a.com", "b.com"})), 216 + 3 * 22);
  // An app question may take a single line.
  Question one_line = app_question(1);
  // "Give Go full network access?" has 28 characters and fits a line of 29; the minimum of two
  // lines holds for site questions, not here.
  one_line.app_name = "Go";
  EXPECT_EQ(card_height_for(one_line), 216 - 21);
  // Words are split at any white space; a word longer than a line fills one.
  Question q = app_question(1);
  q.app_name = std::string(40, 'w');
  // "Give" | 40 w's | "full network access?": three lines.
  EXPECT_EQ(card_height_for(q), 216 + 21);
  // The separators are a tab and an em space (U+2003), which lies outside ASCII.
  q.app_name = "Tab\tSeparated\u2003App";
  EXPECT_EQ(card_height_for(q), 216);  // "Give Tab Separated App full network" + "access?"
}

TEST(CardLayout, LinesAreCountedInCharactersNotBytes) {
  Question q = app_question(1);
  // Sixteen letters leave room for "full" on the first line; counted in
  // bytes, sixteen two-byte letters would not.
  q.app_name = std::string(16, 'a');
  // "Give ", sixteen letters and " full" make 26 characters, within the 29 of a line, and "network
  // access?" follows on a second. Counted as 32 bytes, the name would fill a line alone and push
  // the text to three.
  const float ascii = card_height_for(q);
  q.app_name.clear();
  for (int i = 0; i < 16; ++i) q.app_name += "\xc3\xa9";  // é
  EXPECT_EQ(card_height_for(q), ascii);
}

TEST(CardText, InitialBadge) {
  // FNV-1a in 32 bits, written out here as a reference: xor first, then multiply, with unsigned
  // wrap-around. The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
  const auto fnv = [](std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  };
  const Badge safari = initial_badge("Safari");
  EXPECT_EQ(safari.text, "S");
  // The hue is the hash in whole degrees, scaled to the range from 0 up to but not including 1.
  EXPECT_FLOAT_EQ(safari.hue, static_cast<float>(fnv("Safari") % 360) / 360.0f);
  // A fixed value so a change of the hash shows: FNV-1a("a") = 0xe40c292c.
  EXPECT_FLOAT_EQ(initial_badge("a").hue, static_cast<float>(0xe40c292cu % 360) / 360.0f);
  EXPECT_EQ(initial_badge("a").text, "A");
  // An empty name hashes to the starting value 2166136261, and 2166136261 % 360 = 61.
  EXPECT_EQ(initial_badge(""), (Badge{61.0f / 360.0f, "?"}));
  EXPECT_EQ(initial_badge("93.184.216.34").text, "9");
  EXPECT_EQ(initial_badge("::1").text, ":");
  EXPECT_EQ(initial_badge("\xc3\x9f" "eta").text, "SS");  // ß upper-cases to two letters
  // The badge takes the first character, not the first byte: the two bytes of é become É.
  EXPECT_EQ(initial_badge("\xc3\xa9t\xc3\xa9").text, "\xc3\x89");

  // The badge's colour: that hue at saturation 0.55 and lightness 0.5.
  const QColor colour = QColor::fromHslF(initial_badge("a").hue, 0.55f, 0.5f, 1.0f);
  const QColor expected = QColor::fromHslF(static_cast<float>(0xe40c292cu % 360) / 360.0f, 0.55f, 0.5f);
  EXPECT_EQ(colour.rgb(), expected.rgb());
}

TEST(CardText, DetailRows) {
  Question q = site_question(1);
  // Leaves the three rows that are present throughout this test: no path means no App row, and a
  // single flow no Waiting row.
  q.app_path.reset();
  q.flows = 1;
  q.reason = "first connection";
  auto rows = detail_rows(q);
  // The size is asserted, not just expected, because the indexing below would otherwise read past
  // the end.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (DetailRow{"Why", "First connection"}));
  EXPECT_EQ(rows[1], (DetailRow{"Host", "www.example.com"}));
  EXPECT_EQ(rows[2], (DetailRow{"Address", "93.184.216.34:443 tcp"}));

  q.flows = 2;
  q.app_path = "/Applications/Safari.app";
  q.host.reset();
  q.ip = "2001:db8::1";
  rows = detail_rows(q);
  ASSERT_EQ(rows.size(), 5u);
  // Without a host, the Host row repeats the address. An IPv6 address gets no brackets before its
  // port.
  EXPECT_EQ(rows[1].value, "2001:db8::1");
  EXPECT_EQ(rows[2].value, "2001:db8::1:443 tcp");
  EXPECT_EQ(rows[3], (DetailRow{"Waiting", "2 connections"}));
  EXPECT_EQ(rows[4], (DetailRow{"App", "/Applications/Safari.app"}));

  q.flows = 0;
  q.ip.clear();
  q.reason.clear();
  rows = detail_rows(q);
  // Zero flows add no Waiting row, so App moves up to index 3. An empty reason or address keeps
  // its row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].value, "");
  EXPECT_EQ(rows[2].value, ":443 tcp");
  EXPECT_EQ(rows[3].label, "App");
}

TEST(CardText, Labels) {
  // The number appears only when there is something to count; zero gives the bare label.
  EXPECT_EQ(any_site_label(3), "Any site (3)");
  EXPECT_EQ(any_site_label(0), "Any site");
  EXPECT_EQ(scope_label(protocol::Scope::Destination, 3), "This site");
  EXPECT_EQ(scope_label(protocol::Scope::App, 3), "Any site (3)");
  EXPECT_EQ(duration_label(protocol::Duration::Once), "One time");
  EXPECT_EQ(left_button(protocol::SiteKind{}).label, "Block");
  // The left button's verdict depends on the kind: a site question is denied, an app question
  // turns into asking per site.
  EXPECT_EQ(left_button(protocol::SiteKind{}).verdict, protocol::Verdict::Deny);
  EXPECT_EQ(left_button(protocol::AppKind{}).label, "Ask per Site");
  EXPECT_EQ(left_button(protocol::AppKind{}).verdict, protocol::Verdict::Ask);
  EXPECT_EQ(right_button(protocol::AppKind{}).label, "Trust App");
  EXPECT_EQ(right_button(protocol::SiteKind{}).verdict, protocol::Verdict::Allow);
}

TEST(CardLayout, CountdownAndHover) {
  EXPECT_DOUBLE_EQ(countdown_fraction(30s, 30s), 1.0);
  // The values fit a bar that runs out 200 ms early: (15.1 - 0.2) / (30 - 0.2) = 14.9 / 29.8 =
  // 0.5.
  EXPECT_NEAR(countdown_fraction(15100ms, 30s), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(countdown_fraction(200ms, 30s), 0.0);
  // A total of 200 ms leaves no span to divide by; the result must still be 0.
  EXPECT_DOUBLE_EQ(countdown_fraction(150ms, 200ms), 0.0);  // empty from the start
  EXPECT_DOUBLE_EQ(flame_intensity(protocol::Risk::Low), 0.6f);
  EXPECT_DOUBLE_EQ(flame_intensity(protocol::Risk::High), 1.4f);

  // The expected value is 1 - 1/e. A negative time step counts as no movement.
  EXPECT_NEAR(hover_factor(1s), 0.63212055, 1e-7);
  EXPECT_DOUBLE_EQ(hover_factor(-5ms), 0.0);
  float amount = 0;
  int frames = 0;
  while (ease_towards(amount, 1, hover_factor(16ms))) ++frames;
  // Exact equality on purpose: easing alone only comes closer to the target, so ease_towards has
  // to land on it before it returns false.
  EXPECT_EQ(amount, 1.0f);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 30);
}

// The size is rounded up to whole pixels and the scale makes up the difference: 7.2 becomes 8 at
// 7.2 / 8 = 0.9. A size of 0.2 still gives one pixel, not zero.
TEST(CardFont, FractionalSizesAreLaidOutWholeAndScaled) {
  const std::pair<qreal, TextSize> cases[] = {
      {13.5, {14, 13.5 / 14}}, {19.8, {20, 19.8 / 20}}, {7.2, {8, 0.9}}, {16, {16, 1}}, {0.2, {1, 0.2}},
  };
  for (const auto& [pixels, size] : cases) {
    const TextSize got = text_size(pixels);
    EXPECT_EQ(got.pixels, size.pixels) << pixels;
    EXPECT_DOUBLE_EQ(got.scale, size.scale) << pixels;
  }
}

}  // namespace
}  // namespace sorvanel_prompt::view
