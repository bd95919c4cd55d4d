/*
 * Turns decoded pictures into the icons that are shown or stored, in two separate paths that share
 * the resizing helpers and the 0.8 content share. The program icon path shrinks a square, opaque
 * icon, copies it to the middle of a transparent canvas and fades its alpha along rounded corners,
 * and it returns the input bytes whenever a step does not apply. The web path first decides
 * whether the picture is see-through, which selects the backdrop, and then centres the reduced
 * logo on an opaque square. A backdrop travels as a picture of one pixel whose colour fills the
 * tile.
 */
#include "agent/icons/picture.h"

#include <algorithm>
#include <cmath>

namespace sorvanel_agent::icons::picture {
namespace {

constexpr double kContentShare = 0.8;
// A share of the shrunken content's side, not of the canvas: content 102 pixels wide gets a radius
// of 22.95.
constexpr double kCornerShare = 0.225;
constexpr std::uint8_t kOpaqueCorner = 249;  // a corner alpha above this counts as opaque
constexpr std::uint32_t kSmallestSide = 16;
constexpr std::uint8_t kTranslucent = 250;   // alpha below this is translucent
constexpr double kSeeThroughShare = 0.01;
constexpr std::uint8_t kShape = 128;         // alpha from this on is part of the logo
constexpr double kLightLogo = 0.6;
// 102 / 0.8 is 127.5, which rounds to 128, so the largest tile with a backdrop is as wide as the
// largest opaque square.
constexpr std::uint32_t kLargestLogo = 102;
constexpr std::uint32_t kLargestSquare = 128;

// The lower bound keeps thin pictures from vanishing: 1000 x 2 reduced to a limit of 102 would
// have a height of 0.2 and gets 1.
std::uint32_t round_side(double v) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v))); }

image::Rgba scaled_to(const image::Rgba& picture, std::uint32_t limit) {
  const double longer = std::max(picture.width, picture.height);
  return image::resize_lanczos3(picture, round_side(limit / longer * picture.width),
                                round_side(limit / longer * picture.height));
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Alpha plays no
// part.
double luminance(const std::uint8_t* p) { return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0; }

// Dark behind a light logo, light behind everything else, judged by the
// edge of the logo's shape where it meets what lies behind it.
image::Rgba see_through_backdrop(const image::Rgba& logo) {
  // Takes signed coordinates so that callers can write x - 1, but it does no range check of its
  // own.
  const auto shape = [&](std::int64_t x, std::int64_t y) {
    return logo.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[3] >= kShape;
  };
  double edge_sum = 0;
  double all_sum = 0;
  std::size_t edges = 0;
  std::size_t all = 0;
  const std::int64_t w = logo.width;
  const std::int64_t h = logo.height;
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      if (!shape(x, y)) continue;
      const double l = luminance(logo.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
      all_sum += l;
      ++all;
      // Pixels on the picture's rim count as edge. These tests stand first because they stop the
      // evaluation before a neighbour outside the picture is read.
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1 || !shape(x - 1, y) || !shape(x + 1, y) ||
                        !shape(x, y - 1) || !shape(x, y + 1);
      if (edge) {
        edge_sum += l;
        ++edges;
      }
    }
  }
  double mean = 0;
  if (edges) {
    mean = edge_sum / static_cast<double>(edges);
  } else if (all) {
    mean = all_sum / static_cast<double>(all);
  }
  // A white logo has a mean of 1.0 and gets the dark backdrop; a mid grey of 128 has about 0.5 and
  // gets the light one. A picture with no pixel at alpha 128 or more also gets the light one.
  const bool dark = (edges || all) && mean > kLightLogo;
  return dark ? image::Rgba::filled(1, 1, 28, 28, 32, 255) : image::Rgba::filled(1, 1, 247, 247, 247, 255);
}

// The mean colour of the first and last row and column.
image::Rgba border_backdrop(const image::Rgba& picture) {
  // Needs a picture that is not empty, or `count` would be zero in the division; web_tile has
  // refused small sides before. Corners are counted once: a 4 x 3 picture adds up 10 of its 12
  // pixels.
  std::uint64_t sum[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      if (y != 0 && y != picture.height - 1 && x != 0 && x != picture.width - 1) continue;
      const std::uint8_t* p = picture.at(x, y);
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++count;
    }
  }
  return image::Rgba::filled(1, 1, static_cast<std::uint8_t>(sum[0] / count),
                             static_cast<std::uint8_t>(sum[1] / count), static_cast<std::uint8_t>(sum[2] / count),
                             255);
}

}  // namespace

image::Rgba fit_within(const image::Rgba& picture, std::uint32_t limit) {
  // Small pictures are not enlarged. This also keeps an empty picture from the division by its
  // longer side in scaled_to.
  if (limit >= std::max(picture.width, picture.height)) return picture;
  return scaled_to(picture, limit);
}

std::vector<std::uint8_t> rounded_app_icon(std::span<const std::uint8_t> png) {
  const std::vector<std::uint8_t> unchanged(png.begin(), png.end());
  const auto icon = image::decode_png(png);
  if (!icon || icon->width != icon->height || icon->width == 0) return unchanged;
  const std::uint32_t side = icon->width;
  // One corner at alpha 249 or less is enough to treat the icon as having its own shape.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {side - 1, 0u}, {0u, side - 1}, {side - 1, side - 1}}) {
    if (icon->at(x, y)[3] <= kOpaqueCorner) return unchanged;
  }
  // A side of 128 gives content of 102 at offset 13. `k` does not exceed `side`, even for a side
  // of 1, so the offset cannot wrap.
  const std::uint32_t k = round_side(side * kContentShare);
  const image::Rgba content = image::resize_lanczos3(*icon, k, k);
  image::Rgba canvas = image::Rgba::filled(side, side, 0, 0, 0, 0);
  const std::uint32_t offset = (side - k) / 2;
  const double r = kCornerShare * k;
  for (std::uint32_t y = 0; y < k; ++y) {
    const double cy = y + 0.5;
    // How far the pixel's centre lies beyond the centre of the nearest corner circle, zero between
    // the circles. Along a straight edge only one of dy and dx is above zero.
    const double dy = std::max({r - cy, cy - (k - r), 0.0});
    for (std::uint32_t x = 0; x < k; ++x) {
      const double cx = x + 0.5;
      const double dx = std::max({r - cx, cx - (k - r), 0.0});
      // Fades over one pixel around the arc. With r = 22.95 the corner pixel lies 31.7 from the
      // circle's centre and gets 0, while a pixel midway along an edge lies 22.45 away and gets 1,
      // so straight edges stay sharp.
      const double coverage = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
      const std::uint8_t* s = content.at(x, y);
      std::uint8_t* d = canvas.at(offset + x, offset + y);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = static_cast<std::uint8_t>(std::min(coverage * s[3], 255.0));
    }
  }
  auto out = image::encode_png(canvas);
  return out ? std::move(*out) : unchanged;
}

std::optional<std::vector<std::uint8_t>> web_tile(std::span<const std::uint8_t> bytes) {
  auto picture = image::decode(bytes);
  if (!picture || picture->width < kSmallestSide || picture->height < kSmallestSide) return std::nullopt;
  std::size_t translucent = 0;
  // Adds one for each alpha byte below the limit; alpha is the fourth byte of a pixel.
  for (std::size_t i = 3; i < picture->pixels.size(); i += 4) translucent += picture->pixels[i] < kTranslucent;
  const std::size_t total = static_cast<std::size_t>(picture->width) * picture->height;
  image::Rgba backdrop;
  // The share lets a few soft pixels pass as opaque: at 64 x 64 it takes 41 of the 4096 to count
  // as see-through.
  if (static_cast<double>(translucent) > kSeeThroughShare * static_cast<double>(total)) {
    backdrop = see_through_backdrop(*picture);
  } else if (picture->width == picture->height) {
    return image::encode_png(fit_within(*picture, kLargestSquare));
  } else {
    backdrop = border_backdrop(*picture);
  }
  const image::Rgba logo = fit_within(*picture, kLargestLogo);
  // A logo of 102 x 51 gets a tile of 128 with offsets 13 and 38. The side is at least the logo's
  // longer side, so neither offset can wrap.
  const std::uint32_t side = round_side(std::max(logo.width, logo.height) / kContentShare);
  const std::uint8_t* b = backdrop.at(0, 0);
  image::Rgba tile = image::Rgba::filled(side, side, b[0], b[1], b[2], b[3]);
  image::draw_over(tile, logo, (side - logo.width) / 2, (side - logo.height) / 2);
  return image::encode_png(tile);
}

}  // namespace sorvanel_agent::icons::picture
