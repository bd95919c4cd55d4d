/*
 * Finds the picture to show for a path. A folder is asked for the icon its information file names,
 * which is decoded from PNG to RGBA. When any step of that yields nothing, and for plain files,
 * the picture is drawn in code instead. Only a path that does not exist gives no icon at all.
 */
#include "platform/workspace/icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/bundle/bundle.h"

namespace sorvanel_platform::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kLargestIconSide = 1024;

std::optional<Image> read_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // The sizes come from the file's header, so they are checked before memory is reserved. At the
  // limit a picture takes 1024 x 1024 x 4 bytes, 4 MiB.
  if (png.width == 0 || png.height == 0 || png.width > kLargestIconSide || png.height > kLargestIconSide) {
    png_image_free(&png);
    return std::nullopt;
  }
  // PNG_IMAGE_SIZE depends on the format, so this must come first. libpng converts other colour
  // types to these four bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  Image out{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return out;
}

std::optional<Image> bundle_icon(const fs::path& bundle) {
  std::string name = bundle::info_text(bundle, "CFBundleIconFile");
  if (name.empty()) return std::nullopt;
  // "App" becomes "App.png"; a name with an extension is used unchanged.
  if (fs::path(name).extension().empty()) name += ".png";
  return read_png(bundle / "Contents" / "Resources" / name);
}

}  // namespace

std::optional<Image> icon_for_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  if (fs::is_directory(path, ec)) {
    if (auto own = bundle_icon(path)) return own;
  }
  return generic_application_icon();
}

Image generic_application_icon() {
  // A grey rounded square with a lighter frame, on transparency.
  constexpr std::uint32_t kSide = 128;
  Image out{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 0)};
  constexpr double kInset = 12.0;
  constexpr double kRadius = 24.0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      // dx and dy are how far the pixel centre lies beyond the corner circles' centre lines, at 36
      // and 92, and zero between them. On the middle row, x = 12 gives dx 23.5, inside 0.5 and
      // full coverage; x = 11 gives 24.5, -0.5 and none.
      const double dx = std::max({kInset + kRadius - cx, cx - (kSide - kInset - kRadius), 0.0});
      const double dy = std::max({kInset + kRadius - cy, cy - (kSide - kInset - kRadius), 0.0});
      const double inside = kRadius - std::sqrt(dx * dx + dy * dy);
      const double coverage = std::clamp(inside + 0.5, 0.0, 1.0);
      if (coverage <= 0) continue;
      const bool frame = inside < 4.0 || cx < kInset + 4 || cy < kInset + 4 || cx > kSide - kInset - 4 ||
                         cy > kSide - kInset - 4;
      std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(y) * kSide + x) * 4;
      // The fill darkens downwards, from 146 at row 16 to 123 at row 111.
      const std::uint8_t shade = frame ? 200 : static_cast<std::uint8_t>(150 - y / 4);
      p[0] = p[1] = p[2] = shade;
      p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return out;
}

}  // namespace sorvanel_platform::workspace
