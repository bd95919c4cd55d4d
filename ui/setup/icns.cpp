/*
 * Finds one entry of an icon file by walking the entries in order; the path overload reads the
 * whole file into memory and passes it to the span overload.
 */
#include "ui/setup/icns.h"

#include <fstream>
#include <iterator>

namespace Sorvanel::onboarding::mocks {

std::optional<std::vector<std::uint8_t>> icns_entry(std::span<const std::uint8_t> file, std::string_view type) {
  if (type.size() != 4 || file.size() < 8) return std::nullopt;
  // Every bound is checked as a remaining size, so no sum can overflow.
  std::size_t at = 8;
  // Fewer than 8 bytes left cannot hold an entry header, so they end the walk.
  while (file.size() - at >= 8) {
    const auto* entry = file.data() + at;
    const std::uint32_t length = (std::uint32_t{entry[4]} << 24) | (std::uint32_t{entry[5]} << 16) |
                                 (std::uint32_t{entry[6]} << 8) | std::uint32_t{entry[7]};
    // A length of 0 would keep the walk on the same entry forever. Exactly 8 is accepted and gives
    // an empty payload.
    if (length < 8 || length > file.size() - at) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(entry), 4) == type) {
      return std::vector<std::uint8_t>(entry + 8, entry + length);
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> icns_entry(const std::filesystem::path& file, std::string_view type) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return icns_entry(std::span<const std::uint8_t>(bytes), type);
}

}  // namespace Sorvanel::onboarding::mocks
