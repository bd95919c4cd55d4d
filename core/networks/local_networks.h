// The /64 prefixes of the machine's own global IPv6 networks: an address
// that starts with one of them is on the local network.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/event.h"
#include "core/net/ip.h"

namespace sorvanel_core::sqlite {
class Connection;
struct Error;
}  // namespace sorvanel_core::sqlite

namespace sorvanel_core::networks {

using Prefix = std::array<std::uint8_t, 8>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// Remembers the /64 prefix of each of the machine's own IPv6 addresses as
// seen at `now`: a new prefix is added, a known one gets the new time.
// Prefixes are never removed. Each address is a statement that commits by
// itself; the first failure ends the call and the rows before it stay.
// Defined in save.cpp.
std::expected<void, sqlite::Error> save(const std::filesystem::path& database,
                                        std::span<const Ipv6Bytes> addresses,
                                        event::Timestamp now);

class LocalNetworks {
 public:
  // The 8-byte prefixes of the local_networks table, through the
  // connection's statement cache; rows of another length are left out.
  // Defined in load.cpp.
  static std::expected<LocalNetworks, sqlite::Error> load(sqlite::Connection& conn);
  // `load` on a read-only connection of its own to the database file.
  // Defined in save.cpp.
  static std::expected<LocalNetworks, sqlite::Error> read(const std::filesystem::path& database);

  void insert(const Prefix& p) { prefixes_.emplace(key(p)); }
  // True when the first 8 bytes of an IPv6 address are one of the prefixes;
  // IPv4 addresses are never looked up here.
  bool contains(const net::IpAddr& addr) const {
    if (!addr.is_v6()) return false;
    const auto b = addr.bytes();
    return prefixes_.contains(std::string_view(reinterpret_cast<const char*>(b.data()), 8));
  }
  bool contains(const Prefix& p) const { return prefixes_.contains(key(p)); }
  std::size_t size() const { return prefixes_.size(); }
  bool empty() const { return prefixes_.empty(); }

  friend bool operator==(const LocalNetworks&, const LocalNetworks&) = default;

 private:
  static std::string_view key(const Prefix& p) {
    return std::string_view(reinterpret_cast<const char*>(p.data()), p.size());
  }
  // The prefixes as 8-byte strings, so look-ups need no copy.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> prefixes_;
};

}  // namespace sorvanel_core::networks
