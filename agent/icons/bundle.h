// Icons of application bundles: the picture the workspace shows for a
// bundle, as a 128 x 128 PNG, and the collector's two bundle passes.
// Runs on the collector thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/icons/store.h"
#include "platform/workspace/icon.h"

namespace sorvanel_agent::icons::bundle {

inline constexpr std::uint32_t kIconSide = 128;

// The image at 128 x 128 as PNG bytes; none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> image_png(const sorvanel_platform::workspace::Image& image);
// The icon of the file or bundle at `path` as PNG bytes.
std::optional<std::vector<std::uint8_t>> icon_png(const std::string& path);

// "placeholder cleanup": the generic application picture, after deleting
// the stored icons that are only that picture; none without a picture.
std::optional<std::vector<std::uint8_t>> clean_placeholders(sorvanel_core::icons::IconStore& store);
// "bundle icons": stores the icon of every bundle that is due; an icon
// equal to the placeholder is stored as an empty picture.
std::expected<void, sorvanel_core::icons::Error> fetch_bundle_icons(
    sorvanel_core::icons::IconStore& store, const std::optional<std::vector<std::uint8_t>>& placeholder,
    sorvanel_core::event::Timestamp now = sorvanel_core::event::Timestamp::now());

}  // namespace sorvanel_agent::icons::bundle
