/*
 * Exercises the icon picture code: web_tile, rounded_app_icon and fit_within, and below them the
 * image resizer and decoder. Inputs are built in memory by small helpers, as PNG, GIF or ICO
 * bytes, so each expected pixel can be worked out from the numbers in the test. Encoded results go
 * back through the decoder and are probed at chosen coordinates. The resizer is instead compared,
 * value by value, with a slow reference written here from the definition of the filter.
 */
#include "agent/icons/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/icons/image.h"

namespace sorvanel_agent::icons::picture {
namespace {

using image::Rgba;
using Bytes = std::vector<std::uint8_t>;

// A failed encode marks the test as failed but does not stop it; the empty bytes then travel on as
// ordinary input.
Bytes png_of(const Rgba& picture) {
  auto png = image::encode_png(picture);
  EXPECT_TRUE(png);
  return png.value_or(Bytes{});
}

Rgba decoded(const Bytes& png) {
  auto picture = image::decode_png(png);
  EXPECT_TRUE(picture);
  return picture.value_or(Rgba{});
}

// A white disc on transparency: a light logo.
Rgba white_disc(std::uint32_t side) {
  // The radius stops 2 pixels short of the edge: side 64 gives 30. The corners therefore stay
  // fully transparent, which the tile and rounding cases rely on.
  Rgba out = Rgba::filled(side, side, 0, 0, 0, 0);
  const double r = side / 2.0 - 2;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // Distances are taken from pixel centres, which keeps the disc symmetric: with side 64,
      // columns 31 and 32 lie at -0.5 and +0.5.
      const double dx = x + 0.5 - side / 2.0;
      const double dy = y + 0.5 - side / 2.0;
      if (dx * dx + dy * dy <= r * r) {
        std::uint8_t* p = out.at(x, y);
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
  }
  return out;
}

// An opaque banner whose border is red and whose inside is blue.
Rgba banner(std::uint32_t w, std::uint32_t h) {
  Rgba out = Rgba::filled(w, h, 200, 0, 0, 255);
  // Written as y + 1 < h because h is unsigned: h - 1 would wrap round for a height of 0. Rows 0
  // and h - 1 keep the red fill.
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      std::uint8_t* p = out.at(x, y);
      // Green is already 0 and alpha 255 from the fill, so only red and blue change.
      p[0] = 0;
      p[2] = 200;
    }
  }
  return out;
}

// A GIF whose global table is black and white, with one frame of white
// pixels at (left, top) on a canvas of the given size.
Bytes gif_of(std::uint16_t canvas_width, std::uint16_t canvas_height, std::uint16_t left, std::uint16_t top,
             std::uint16_t width, std::uint16_t height) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  // GIF stores its 16-bit numbers low byte first.
  const auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put16(canvas_width);
  put16(canvas_height);
  // 0x80 announces a global table of two colours, followed by the background index and aspect
  // bytes. The table itself is black, then white, so pixel value 1 means white. 0x2C opens the
  // frame's descriptor.
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C});
  put16(left);
  put16(top);
  put16(width);
  put16(height);
  // No local table and no interlacing; then the LZW minimum code size of 2, which makes codes
  // start at 3 bits.
  out.insert(out.end(), {0, 2});
  // 3-bit codes: a clear code (4) before every two pixels keeps the code
  // size from growing; 5 ends the data.
  Bytes data;
  // Codes are packed from the lowest bit up. At most 7 bits wait here between calls, so a further
  // 3 always fit.
  std::uint32_t bits = 0;
  int count = 0;
  const auto code = [&](std::uint32_t c) {
    bits |= c << count;
    count += 3;
    while (count >= 8) {
      data.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  // One operand is widened first, since two 16-bit values would be multiplied as int and could
  // overflow it.
  for (std::uint32_t i = 0; i < std::uint32_t{width} * height; ++i) {
    // A single pixel gives the codes 4, 1, 5: 4 + (1 << 3) + (5 << 6) = 332, stored as the bytes
    // 0x4C, 0x01.
    if (i % 2 == 0) code(4);
    code(1);
  }
  code(5);
  // The last code rarely ends on a byte boundary; the remaining bits go out with zeros above them.
  if (count > 0) data.push_back(static_cast<std::uint8_t>(bits));
  // Image data is cut into sub-blocks, each led by its length in one byte, hence the limit of 255.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // The empty sub-block ends the image data and 0x3B ends the file.
  out.insert(out.end(), {0, 0x3B});
  return out;
}

// One row of the web_tile table. The input is a function, so it is built inside the loop, where a
// failure is reported under the case's name.
struct TileCase {
  const char* name;
  std::function<Bytes()> input;
  // Expected tile side and the colour of its top left pixel; side 0: none.
  std::uint32_t side;
  std::array<std::uint8_t, 4> corner;
  // Further probes of the decoded tile, for cases where size and corner do not prove enough; null
  // skips them.
  std::function<void(const Rgba&)> more = nullptr;
};

// Expected sizes follow from content filling about four fifths of a tile with a backdrop: 64 needs
// 80 and 32 needs 40, while larger logos are brought to 102 on 128. Refused input must yield no
// value at all.
TEST(WebTile, TurnsPicturesIntoSquareTiles) {
  const TileCase cases[] = {
      {"a white logo on transparency gets the dark backdrop", [] { return png_of(white_disc(64)); }, 80,
       {28, 28, 32, 255}},
      {"a dark logo on transparency gets the light backdrop",
       [] {
         Rgba logo = white_disc(64);
         // Recolours every pixel but leaves alpha alone, so the shape stays the same and only its
         // brightness can change the backdrop.
         for (std::size_t i = 0; i < logo.pixels.size(); i += 4) logo.pixels[i] = logo.pixels[i + 1] = logo.pixels[i + 2] = 10;
         return png_of(logo);
       },
       80, {247, 247, 247, 255}},
      {"an opaque 200 x 100 banner: 102 x 51 on 128 filled with its border's mean",
       [] { return png_of(banner(200, 100)); }, 128, {200, 0, 0, 255},
       [](const Rgba& tile) {
         // The logo lies at (13, 38) to (115, 89): its red border shows there.
         EXPECT_GT(tile.at(64, 64)[2], 150);
         // Row 20 lies above the logo's first row, 38. No blue there shows that the fill comes
         // from the border alone and not from the whole picture.
         EXPECT_EQ(tile.at(64, 20)[2], 0);
       }},
      {"a 15 x 300 picture is refused", [] { return png_of(Rgba::filled(15, 300, 9, 9, 9, 255)); }, 0, {}},
      {"an opaque 300 x 300 photograph: 128 x 128, no backdrop",
       [] { return png_of(Rgba::filled(300, 300, 30, 120, 60, 255)); }, 128, {30, 120, 60, 255}},
      {"a 32 x 32 see-through icon: not resized, tile 40, logo at (4, 4)",
       [] {
         Rgba icon = Rgba::filled(32, 32, 0, 0, 0, 0);
         for (std::uint32_t i = 0; i < 32; ++i) {
           // The diagonal puts opaque pixels in two opposite corners, so the visible content spans
           // the full 32 x 32.
           std::uint8_t* p = icon.at(i, i);
           p[0] = 255, p[3] = 255;
         }
         return png_of(icon);
       },
       40, {247, 247, 247, 255},
       [](const Rgba& tile) {
         // The margin is (40 - 32) / 2 = 4, so the diagonal runs from (4, 4) to (35, 35). Green
         // tells logo from backdrop, 0 against 247, and an exact 0 means that no neighbouring
         // pixels were blended in.
         EXPECT_EQ(tile.at(4, 4)[0], 255);
         EXPECT_EQ(tile.at(4, 4)[1], 0);
         EXPECT_EQ(tile.at(35, 35)[1], 0);
         EXPECT_EQ(tile.at(3, 3)[1], 247);
       }},
      {"bytes that are no picture", [] { return Bytes{'<', 'h', 't', 'm', 'l', '>'}; }, 0, {}},
      {"a picture wider than 4096 is refused from its header",
       [] { return png_of(Rgba::filled(4097, 16, 9, 9, 9, 255)); }, 0, {}},
      {"a GIF canvas of one row more than 2048 x 2048 pixels is refused from its header",
       [] { return gif_of(2048, 2049, 1000, 1000, 48, 48); }, 0, {}},
      {"a GIF of a few bytes declaring a 2098 x 3582 canvas is refused from its header",
       [] {
         const Bytes gif = gif_of(2098, 3582, 0, 0, 1, 1);
         // The file comes to 35 bytes while its header claims over 7.5 million pixels. The check
         // keeps the input small, so that only the declared size can be the ground for refusal.
         EXPECT_LE(gif.size(), 50u);
         return gif;
       },
       0, {}},
      {"a white frame in the middle of a 2048 x 2048 GIF canvas: a see-through logo",
       [] { return gif_of(2048, 2048, 1000, 1000, 48, 48); }, 128, {28, 28, 32, 255},
       [](const Rgba& tile) {
         // 48 of 2048 pixels become about 2.4 of 102, at the tile's centre.
         EXPECT_GT(tile.at(64, 64)[0], 100);
         // Column 20 is inside the 102-pixel area that starts at 13, but the canvas is empty
         // there, so the backdrop must show through.
         EXPECT_EQ(tile.at(20, 64)[0], 28);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tile = web_tile(c.input());
    if (c.side == 0) {
      EXPECT_FALSE(tile);
      continue;
    }
    // Fatal, because the next line dereferences the result; the remaining cases are not run after
    // such a failure.
    ASSERT_TRUE(tile);
    const Rgba picture = decoded(*tile);
    EXPECT_EQ(picture.width, c.side);
    EXPECT_EQ(picture.height, c.side);
    const std::uint8_t* p = picture.at(0, 0);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.corner);
    if (c.more) c.more(picture);
  }
}

// An opaque square is shrunk to four fifths and given round corners; other input must come back
// unchanged.
TEST(RoundedAppIcon, CutsOpaqueSquaresAndLeavesTheRestAlone) {
  const Bytes opaque = png_of(Rgba::filled(128, 128, 40, 90, 200, 255));
  const Rgba rounded = decoded(rounded_app_icon(opaque));
  ASSERT_EQ(rounded.width, 128u);
  // Content 102 wide at (13, 13); corners cut with radius 22.95.
  EXPECT_EQ(rounded.at(12, 64)[3], 0);
  // Columns 13 to 114 hold the content, as 13 + 102 = 115 is the first column past it. Row 64 is
  // far from the corners, so these probes test the straight edges only.
  EXPECT_EQ(rounded.at(13, 64)[3], 255);
  EXPECT_GE(rounded.at(114, 64)[3], 254);
  EXPECT_EQ(rounded.at(115, 64)[3], 0);
  EXPECT_EQ(rounded.at(13, 13)[3], 0);
  EXPECT_EQ(rounded.at(64, 64)[2], 200);
  // The arc's centre is at 13 + 22.95 = 35.95 on both axes. The centre of pixel 15 is about 28.9
  // away from it, more than the radius; that of pixel 24 is about 16.2 away.
  EXPECT_EQ(rounded.at(15, 15)[3], 0);   // outside the corner's arc
  EXPECT_EQ(rounded.at(24, 24)[3], 255);  // inside it

  const struct {
    const char* name;
    Bytes input;
  } unchanged[] = {
      {"an icon with transparent corners", png_of(white_disc(128))},
      {"a 128 x 64 picture", png_of(Rgba::filled(128, 64, 1, 2, 3, 255))},
      {"bytes that are not a PNG", Bytes{1, 2, 3, 4}},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.name);
    // Compares encoded bytes, not pixels: the input itself has to come back.
    EXPECT_EQ(rounded_app_icon(c.input), c.input);
  }
}

// 300 x 30 within 100 is scaled by a third to 100 x 10. A limit equal to the longer side must
// leave the width at 300.
TEST(FitWithin, ScalesTheLongerSideDownOnly) {
  const Rgba wide = Rgba::filled(300, 30, 5, 5, 5, 255);
  const Rgba fitted = fit_within(wide, 100);
  EXPECT_EQ(fitted.width, 100u);
  EXPECT_EQ(fitted.height, 10u);
  EXPECT_EQ(fitted.at(50, 5)[0], 5);
  EXPECT_EQ(fit_within(wide, 300).width, 300u);
}

// The resize as defined, in double precision over every source pixel.
Rgba reference_resize(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  // For each target pixel of one axis, the share that every source pixel has in it.
  const auto weights = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<double>> all(to, std::vector<double>(from, 0.0));
    const double scale = static_cast<double>(from) / to;
    // Shrinking widens the kernel by the scale so that no source pixel is passed over; enlarging
    // keeps its natural width. 60 to 23 gives 2.61, a reach of about 7.8 pixels either way; 60 to
    // 97 gives 1, a reach of 3.
    const double filter = std::max(scale, 1.0);
    for (std::uint32_t i = 0; i < to; ++i) {
      const double centre = (i + 0.5) * scale;
      const double left = std::max(0.0, std::floor(centre - 3 * filter));
      const double right = std::min<double>(from, std::ceil(centre + 3 * filter));
      double total = 0;
      for (auto j = static_cast<std::uint32_t>(left); j < static_cast<std::uint32_t>(right); ++j) {
        const double x = std::abs((j + 0.5 - centre) / filter);
        const double px = std::numbers::pi * x;
        // The middle of the kernel would be 0 / 0, so its limit 1 is set directly. Rounding the
        // range outwards can take in pixels beyond the reach, which get 0.
        const double v = x < 1e-12 ? 1.0 : x >= 3 ? 0.0 : 3 * std::sin(px) * std::sin(px / 3) / (px * px);
        all[i][j] = v;
        total += v;
      }
      // Scaled to a sum of 1, so that a plain area keeps its value even where the picture's edge
      // cuts the kernel off.
      if (total != 0) {
        for (double& v : all[i]) v /= total;
      }
    }
    return all;
  };
  const auto wx = weights(image.width, width);
  const auto wy = weights(image.height, height);
  Rgba out = Rgba::filled(width, height, 0, 0, 0, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = 0; sy < image.height; ++sy) {
        for (std::uint32_t sx = 0; sx < image.width; ++sx) {
          const std::uint8_t* p = image.at(sx, sy);
          const double w = wx[x][sx] * wy[y][sy];
          // Colours are weighted by their alpha, so a fully transparent pixel adds no colour
          // whatever it stores.
          for (int c = 0; c < 3; ++c) acc[c] += p[c] * (p[3] / 255.0) * w;
          acc[3] += p[3] * w;
        }
      }
      // The kernel has negative parts, so the sum can leave 0 to 255 near sharp edges.
      const double a = std::clamp(acc[3], 0.0, 255.0);
      std::uint8_t* p = out.at(x, y);
      p[3] = static_cast<std::uint8_t>(std::lround(a));
      for (int c = 0; c < 3; ++c) {
        // Undoes the weighting by alpha; a pixel with no alpha becomes black instead of dividing
        // by zero.
        p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(a > 0 ? acc[c] / (a / 255) : 0.0, 0.0, 255.0)));
      }
    }
  }
  return out;
}

// Places a patch of content on a transparent 60 x 40 canvas and holds the resizer to within 1 of
// the reference, shrinking and enlarging.
TEST(Resize, ContentOnAnEmptyCanvasResizesAsTheWholeCanvas) {
  struct Case {
    const char* name;
    std::uint32_t left, top, width, height;  // of the content; width 0: none
    std::uint32_t to_width, to_height;
  };
  const Case cases[] = {
      {"content in the top left corner", 0, 0, 9, 7, 23, 17},
      {"content against the bottom right edges", 51, 31, 9, 9, 23, 17},
      {"content in the middle", 20, 11, 13, 5, 23, 17},
      {"one pixel", 33, 17, 1, 1, 23, 17},
      {"no content", 0, 0, 0, 0, 23, 17},
      {"content in the middle, enlarged", 20, 11, 13, 5, 97, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Transparent pixels keep colours of their own, which must lend nothing.
    Rgba canvas = Rgba::filled(60, 40, 250, 10, 90, 0);
    // With the content's width and height at 0 neither loop runs, and the canvas stays wholly
    // transparent.
    for (std::uint32_t y = c.top; y < c.top + c.height; ++y) {
      for (std::uint32_t x = c.left; x < c.left + c.width; ++x) {
        std::uint8_t* p = canvas.at(x, y);
        // Colour and alpha vary with position, so a shifted result would show. No value wraps: at
        // most 59 * 4 = 236, 39 * 6 = 234 and 128 + 98 = 226.
        p[0] = static_cast<std::uint8_t>(x * 4);
        p[1] = static_cast<std::uint8_t>(y * 6);
        p[2] = 120;
        p[3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
      }
    }
    const Rgba resized = image::resize_lanczos3(canvas, c.to_width, c.to_height);
    const Rgba expected = reference_resize(canvas, c.to_width, c.to_height);
    ASSERT_EQ(resized.width, c.to_width);
    ASSERT_EQ(resized.height, c.to_height);
    int worst = 0;
    for (std::size_t i = 0; i < resized.pixels.size(); ++i) {
      // Colours of nearly transparent pixels are divided by tiny alphas.
      if (expected.pixels[i | 3] < 8) continue;
      worst = std::max(worst, std::abs(int{resized.pixels[i]} - int{expected.pixels[i]}));
    }
    EXPECT_LE(worst, 1);
    // Alpha is compared for every pixel, including the faint ones whose colours were passed over
    // above.
    for (std::size_t i = 3; i < resized.pixels.size(); i += 4) {
      ASSERT_LE(std::abs(int{resized.pixels[i]} - int{expected.pixels[i]}), 1) << i;
    }
  }
}

// A little-endian ICO file with one entry.
Bytes ico_of(std::uint8_t side, const Bytes& entry) {
  // The header holds type 1 and a count of one; the entry then gives the side twice, one plane and
  // 32 bits per pixel.
  Bytes out = {0, 0, 1, 0, 1, 0, side, side, 0, 0, 1, 0, 32, 0};
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<std::uint32_t>(entry.size()));
  // Offset of the image data: 6 bytes of header and 16 of the single entry.
  put32(22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

TEST(Decode, ReadsIconFiles) {
  // An ICO holding a PNG.
  const auto from_png = image::decode(ico_of(16, png_of(Rgba::filled(16, 16, 1, 2, 3, 255))));
  ASSERT_TRUE(from_png);
  EXPECT_EQ(from_png->width, 16u);
  EXPECT_EQ(from_png->at(0, 0)[2], 3);

  // An ICO holding a 32-bit bitmap, bottom row first: bottom left green.
  Bytes dib(40, 0);
  const auto set32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  set32(0, 40);
  set32(4, 16);
  // The height in an icon's bitmap covers the colour rows and the mask rows together: 2 * 16 = 32.
  set32(8, 32);
  dib[12] = 1;
  dib[14] = 32;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool mark = x == 0 && y == 0;
      // The bytes are in the order blue, green, red, alpha. Row 0 is written first and is the
      // bottom one, so the mark must be decoded at (0, 15).
      dib.insert(dib.end(), {0, static_cast<std::uint8_t>(mark ? 255 : 0), 0, 255});
    }
  }
  // One bit per pixel makes 2 bytes a row, padded to 4, for 16 rows. Zero bits hide nothing.
  dib.insert(dib.end(), 16 * 4, 0);  // the mask
  const auto from_bitmap = image::decode(ico_of(16, dib));
  ASSERT_TRUE(from_bitmap);
  EXPECT_EQ(from_bitmap->at(0, 15)[1], 255);
  EXPECT_EQ(from_bitmap->at(0, 0)[1], 0);
  EXPECT_EQ(from_bitmap->at(0, 0)[3], 255);
}

}  // namespace
}  // namespace sorvanel_agent::icons::picture
