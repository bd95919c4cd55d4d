/*
 * Builds the set of local networks from the local_networks table, inserting one prefix per row and
 * returning the database error instead of a partial set when a read fails.
 */
#include <algorithm>

#include "core/networks/local_networks.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::networks {

std::expected<LocalNetworks, sqlite::Error> LocalNetworks::load(sqlite::Connection& conn) {
  auto stmt = conn.cached("SELECT prefix FROM local_networks");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  LocalNetworks set;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, sqlite::Error> {
    auto blob = (*stmt)->get<std::span<const std::uint8_t>>(0);
    if (!blob) return std::unexpected(std::move(blob.error()));
    Prefix prefix{};
    // A blob of another length is skipped without failing the load; the copy below relies on the
    // sizes being equal.
    if (blob->size() != prefix.size()) return {};
    std::copy(blob->begin(), blob->end(), prefix.begin());
    set.insert(prefix);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return set;
}

}  // namespace sorvanel_core::networks
