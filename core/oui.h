// Organisations registered for hardware-address prefixes (the public IEEE
// OUI registry, from the oui.csv file of the ieee-data data set).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sorvanel_core::oui {

class Registry {
 public:
  // Reads a registry in the CSV form (Registry,Assignment,Organization
  // Name,...); unreadable lines are skipped, a missing file gives an empty
  // registry.
  static Registry load(const std::filesystem::path& csv);

  // The organisation of an address in format_mac text ("00:1A:2B:3C:4D:5E");
  // only its first three bytes count.
  std::optional<std::string_view> organisation(std::string_view mac_text) const;
  std::size_t size() const { return by_prefix_.size(); }

 private:
  std::unordered_map<std::uint32_t, std::string> by_prefix_;
};

// The registry the programs use, loaded once on first use.
const Registry& registry();

}  // namespace sorvanel_core::oui
