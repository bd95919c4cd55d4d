// Icons as the workspace shows them for files and kinds of files. A bundle's
// own icon is the picture its information file names with
// "CFBundleIconFile" (a PNG in Contents/Resources, ".png" added when the
// name has no extension); anything without an icon of its own shows the
// generic application picture, which is drawn here.
//
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace sorvanel_platform::workspace {

// 8-bit RGBA, rows top to bottom, not premultiplied.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The icon of the file or bundle at `path`; none when nothing is there.
std::optional<Image> icon_for_file(const std::filesystem::path& path);

// The generic icon of application bundles, 128 x 128.
Image generic_application_icon();

}  // namespace sorvanel_platform::workspace
