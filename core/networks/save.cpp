/*
 * Keeps the local_networks table up to date and reads it back, each call on a connection it opens
 * itself: writable for save, read-only for read, which leaves the rows to load.
 */
#include <string_view>

#include "core/networks/local_networks.h"
#include "core/sqlite/connection.h"
#include "core/store/rows.h"

namespace sorvanel_core::networks {

namespace {

// The update depends on a uniqueness constraint of the table; without one a repeated prefix would
// become a second row.
constexpr std::string_view kSaveSql =
    "INSERT INTO local_networks (prefix, last_seen_ms) VALUES (?1, ?2)\n"
    "             ON CONFLICT DO UPDATE SET last_seen_ms = excluded.last_seen_ms";

}  // namespace

std::expected<void, sqlite::Error> save(const std::filesystem::path& database,
                                        std::span<const Ipv6Bytes> addresses,
                                        event::Timestamp now) {
  auto conn = sqlite::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected(std::move(conn.error()));
  for (const Ipv6Bytes& addr : addresses) {
    // Two addresses that share their first 8 bytes write one prefix twice; the second write just
    // sets the same time again.
    const auto prefix = std::span<const std::uint8_t>(addr).first<8>();
    if (auto r = store::run_cached(*conn, kSaveSql, std::span<const std::uint8_t>(prefix), now.ms);
        !r) {
      return r;
    }
  }
  return {};
}

std::expected<LocalNetworks, sqlite::Error> LocalNetworks::read(
    const std::filesystem::path& database) {
  auto conn = sqlite::Connection::open(database, SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return load(*conn);
}

}  // namespace sorvanel_core::networks
