/*
 * Checks the demo question against its sources: the plain sample question, the two embedded PNG
 * icons and a round trip through the text protocol. The icons' size and pixel format are read
 * straight from their first bytes by header_of, so no image decoder takes part.
 */
#include "prompt/demo.h"

#include <gtest/gtest.h>

namespace sorvanel_prompt::demo {
namespace {

// Stays at zero when the bytes are not a PNG, which then fails the size checks of the test.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

// The signature and the IHDR chunk that every PNG file starts with.
PngHeader header_of(std::span<const std::uint8_t> png) {
  constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngHeader header;
  // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, checksum
  // 4. The length test comes first, so the reads below stay in bounds. The type sits at 8 + 4 =
  // 12.
  if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      std::string_view(reinterpret_cast<const char*>(png.data() + 12), 4) != "IHDR") {
    return header;
  }
  const auto u32 = [&](std::size_t at) {
    // PNG numbers are big-endian: 00 00 01 00 is 256. Each byte is widened before its shift, since
    // a plain int could overflow at 24 bits.
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
  };
  // The chunk's data starts at 16: width, height, then one byte each for depth and colour type.
  header.width = u32(16);
  header.height = u32(20);
  header.bit_depth = png[24];
  header.colour_type = png[25];
  return header;
}

TEST(DemoQuestion, IsTheSampleQuestionWithBothIcons) {
  const protocol::Question q = question();
  protocol::Question without_icons = q;
  without_icons.app_icon.reset();
  without_icons.host_icon.reset();
  // Equality also shows that the plain sample carries no icons itself.
  EXPECT_EQ(without_icons, protocol::Question::demo());
  ASSERT_TRUE(q.app_icon);
  ASSERT_TRUE(q.host_icon);
  // With both end iterators given, a difference in length fails too.
  EXPECT_TRUE(std::equal(q.app_icon->begin(), q.app_icon->end(), app_icon_png().begin(), app_icon_png().end()));
  EXPECT_TRUE(std::equal(q.host_icon->begin(), q.host_icon->end(), site_icon_png().begin(), site_icon_png().end()));
}

TEST(DemoQuestion, IconsAreRgbaPngsOfTheirSizes) {
  const PngHeader app = header_of(app_icon_png());
  EXPECT_EQ(app.width, 256u);
  EXPECT_EQ(app.height, 256u);
  EXPECT_EQ(app.bit_depth, 8);
  EXPECT_EQ(app.colour_type, 6);  // RGBA
  const PngHeader site = header_of(site_icon_png());
  EXPECT_EQ(site.width, 180u);
  EXPECT_EQ(site.height, 180u);
  EXPECT_EQ(site.bit_depth, 8);
  EXPECT_EQ(site.colour_type, 6);
}

TEST(DemoQuestion, TravelsThroughTheProtocol) {
  const protocol::ToPrompt queue{.questions = {question()}};
  // The question carries both icons, so the trip covers their base64 form as well.
  EXPECT_EQ(protocol::decode_to_prompt(protocol::encode_to_prompt(queue)), queue);
}

}  // namespace
}  // namespace sorvanel_prompt::demo
