// Raster pictures in memory for the icon collector: decoding the formats web
// sites and bundles use (PNG, JPEG, GIF, WebP, ICO, BMP) with size limits
// checked from the file's header before any pixel is decoded, a Lanczos
// resize, alpha compositing and PNG encoding.
//
// Nothing here keeps state; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvanel_agent::icons::image {

// 8-bit RGBA, rows top to bottom, not premultiplied.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  static Rgba filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b, std::uint8_t a);
};

// What a decoder may take on: pictures wider or taller than the side, of
// more pixels than the count, or whose decoded pixels would need more bytes
// than the memory, are refused from their header. The count bounds the
// work done on a picture whatever its bytes hold: a few bytes can declare
// a canvas of millions of pixels.
struct Limits {
  std::uint32_t max_side = 4096;
  std::size_t max_bytes = 128u << 20;
  std::uint64_t max_pixels = 2048 * 2048;
};
// Generous limits for pictures of our own making (stored icons).
inline constexpr Limits kDefaultLimits{65535, 512u << 20, (512u << 20) / 4};

// The picture, its format guessed from the first bytes; none for a format
// not known here, damaged data or a picture over the limits. Of an ICO the
// largest entry is taken, of a GIF its first frame.
std::optional<Rgba> decode(std::span<const std::uint8_t> bytes, Limits limits = {});
// Only PNG.
std::optional<Rgba> decode_png(std::span<const std::uint8_t> bytes, Limits limits = kDefaultLimits);

// PNG, 8 bits per channel RGBA; none when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png(const Rgba& image);

// The picture resized to width x height (each at least 1) with a Lanczos
// filter of 3 lobes, on premultiplied alpha so that transparent pixels lend
// no colour to their neighbours.
Rgba resize_lanczos3(const Rgba& image, std::uint32_t width, std::uint32_t height);

// Draws `top` over `base` with its top left corner at (x, y), source over.
void draw_over(Rgba& base, const Rgba& top, std::uint32_t x, std::uint32_t y);

}  // namespace sorvanel_agent::icons::image
