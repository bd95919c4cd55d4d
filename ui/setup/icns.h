// The pictures of the mock dialogs: the payload of one entry of an icon
// file ("icns": an 8-byte header, then entries of a 4-byte type and a
// 4-byte big-endian length that includes the entry's own 8 bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Sorvanel::onboarding::mocks {

inline constexpr const char* kVaultIcon = "/System/Library/CoreServices/CoreTypes.bundle/Contents/Resources/FileVaultIcon.icns";

// The payload of the first entry of `type`; none when there is none or the
// walk meets an entry shorter than its header or running past the end.
std::optional<std::vector<std::uint8_t>> icns_entry(std::span<const std::uint8_t> file, std::string_view type);
// The same for a file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> icns_entry(const std::filesystem::path& file, std::string_view type);

}  // namespace Sorvanel::onboarding::mocks
