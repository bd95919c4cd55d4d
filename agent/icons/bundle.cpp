/*
 * Turns workspace pictures into PNGs of one size and stores them for the bundles that are due.
 * clean_placeholders gives the generic picture that fetch_bundle_icons later compares with; both
 * go through image_png, so that the bytes can be compared.
 */
#include "agent/icons/bundle.h"

#include <cstdio>
#include <filesystem>

#include "agent/icons/image.h"

namespace sorvanel_agent::icons::bundle {

std::optional<std::vector<std::uint8_t>> image_png(const sorvanel_platform::workspace::Image& picture) {
  // Four bytes a pixel: a 2 x 2 picture must bring exactly 16. A buffer of another length reaches
  // neither the resizer nor the encoder.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return std::nullopt;
  }
  image::Rgba rgba{picture.width, picture.height, picture.rgba};
  if (rgba.width != kIconSide || rgba.height != kIconSide) rgba = image::resize_lanczos3(rgba, kIconSide, kIconSide);
  return image::encode_png(rgba);
}

std::optional<std::vector<std::uint8_t>> icon_png(const std::string& path) {
  const auto icon = sorvanel_platform::workspace::icon_for_file(path);
  if (!icon) return std::nullopt;
  return image_png(*icon);
}

std::optional<std::vector<std::uint8_t>> clean_placeholders(sorvanel_core::icons::IconStore& store) {
  auto placeholder = image_png(sorvanel_platform::workspace::generic_application_icon());
  if (!placeholder) return std::nullopt;
  // A failed cleanup is only printed, since the picture is still needed for the comparison.
  if (auto forgot = store.forget(*placeholder); !forgot) {
    std::fprintf(stderr, "Icon cleanup failed: %s\n", forgot.error().message.c_str());
  }
  return placeholder;
}

std::expected<void, sorvanel_core::icons::Error> fetch_bundle_icons(
    sorvanel_core::icons::IconStore& store, const std::optional<std::vector<std::uint8_t>>& placeholder,
    sorvanel_core::event::Timestamp now) {
  auto bundles = store.bundles_to_fetch(now);
  if (!bundles) return std::unexpected(bundles.error());
  for (const auto& path : *bundles) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // A path that is gone is passed over with nothing saved for it; a store error below ends the
    // pass instead.
    if (ec || !std::filesystem::exists(path, ec)) continue;
    auto png = icon_png(path);
    if (!png) continue;
    if (placeholder && *png == *placeholder) png->clear();
    if (auto saved = store.save(path, *png, now); !saved) return std::unexpected(saved.error());
  }
  return {};
}

}  // namespace sorvanel_agent::icons::bundle
