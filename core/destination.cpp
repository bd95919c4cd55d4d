#include "core/destination.h"

#include <span>
#include <string>
#include <string_view>

#include "core/report/place.h"

namespace sorvanel_core::destination {

namespace {

// The flow's own name, address, port and start; an ambiguous flow has no
// name. The last two columns say whether to look for a local device's name.
constexpr std::string_view kNamingSql =
    "SELECT h.name, i.addr, COALESCE(f.port,0), f.started_ms, f.host_source = 'ambiguous', "
    "f.ip_id FROM flows f LEFT JOIN hosts h ON h.id = CASE WHEN f.host_source = 'ambiguous' "
    "THEN NULL ELSE f.host_id END LEFT JOIN ips i ON i.id = f.ip_id WHERE f.id = ?1";

// The display name of a local device that held the address ?1 around the
// start ?2 (from a day before its first sighting to an hour after its
// last), preferring devices first seen at or before the start, then the
// closest first sighting; only names that are hosts rows count. (The start
// is a parameter: SQLite 3.40 cannot order a correlated subquery by a
// column of the outer query.)
constexpr std::string_view kDeviceNameSql =
    "SELECT h.name FROM local_devices d JOIN hosts h ON h.name = d.display_name\n"
    "WHERE d.ip_id = ?1 AND ?2 >= d.first_seen_ms - 86400000 AND ?2 <= d.last_seen_ms + 3600000\n"
    "ORDER BY d.first_seen_ms > ?2, ABS(?2 - d.first_seen_ms) LIMIT 1";

// A row only ever widens.
constexpr std::string_view kUpsertSql =
    "INSERT INTO destinations(scope, kind, value, first_seen_ms, last_seen_ms) VALUES (?1, ?2, "
    "?3, ?4, ?5) ON CONFLICT(scope, kind, value) DO UPDATE SET first_seen_ms = "
    "MIN(first_seen_ms, excluded.first_seen_ms), last_seen_ms = MAX(last_seen_ms, "
    "excluded.last_seen_ms)";

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kDnsOverTlsPort = 853;
constexpr std::uint16_t kMdnsPort = 5353;

// What the naming query found for a flow.
struct Named {
  std::optional<std::string> name;
  std::optional<net::IpAddr> addr;
  std::int64_t port = 0;
  std::int64_t started_ms = 0;
};

std::expected<std::optional<std::string>, sqlite::Error> device_name(sqlite::Connection& conn,
                                                                     std::int64_t ip_id,
                                                                     std::int64_t started_ms) {
  auto stmt = conn.cached(kDeviceNameSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(ip_id, started_ms); !r) return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::string>();
  return (*stmt)->get<std::optional<std::string>>(0);
}

std::expected<std::optional<Named>, sqlite::Error> name_flow(sqlite::Connection& conn,
                                                             std::int64_t flow_id) {
  std::optional<std::int64_t> device_ip;
  Named named;
  {
    auto stmt = conn.cached(kNamingSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = (*stmt)->bind_all(flow_id); !r) return std::unexpected(std::move(r.error()));
    auto found = (*stmt)->step();
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<Named>();
    auto row = (*stmt)->row<std::optional<std::string>, std::optional<std::span<const std::uint8_t>>,
                            std::int64_t, std::int64_t, bool, std::optional<std::int64_t>>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [name, addr, port, started, ambiguous, ip_id] = *row;
    named.name = std::move(name);
    // Blobs of another length than 4 or 16 bytes count as no address.
    if (addr) named.addr = net::IpAddr::from_bytes(*addr);
    named.port = port;
    named.started_ms = started;
    if (!named.name && !ambiguous) device_ip = ip_id;
  }
  if (device_ip) {
    auto name = device_name(conn, *device_ip, named.started_ms);
    if (!name) return std::unexpected(std::move(name.error()));
    named.name = std::move(*name);
  }
  return std::optional<Named>(std::move(named));
}

// The scope word of a destination; none for broadcast and multicast, which
// get no row.
std::optional<std::string_view> scope_word(report::Scope scope, bool has_addr) {
  switch (scope) {
    case report::Scope::Local: return "local";
    case report::Scope::Internet: return has_addr ? "internet" : "unknown";
    case report::Scope::Discovery: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, sqlite::Error> record_destination(sqlite::Connection& conn,
                                                      const networks::LocalNetworks& local,
                                                      std::int64_t flow_id,
                                                      std::optional<event::Timestamp> seen) {
  auto named = name_flow(conn, flow_id);
  if (!named) return std::unexpected(std::move(named.error()));
  if (!*named) return {};
  const Named& flow = **named;

  report::Remote remote;
  if (flow.name) {
    remote = std::string_view(*flow.name);
  } else if (flow.addr) {
    remote = *flow.addr;
  }
  const bool dns = flow.port == kDnsPort || flow.port == kDnsOverTlsPort;
  const bool mdns = flow.port == kMdnsPort;
  const auto [scope, place] = report::classify_destination(remote, flow.addr, dns, mdns, local);

  const auto word = scope_word(scope, flow.addr.has_value());
  if (!word) return {};
  const auto key = place.key();
  if (!key) return {};

  auto upsert = conn.cached(kUpsertSql);
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  const std::int64_t last = seen ? seen->ms : flow.started_ms;
  if (auto r = (*upsert)->bind_all(*word, key->first, key->second, flow.started_ms, last); !r) {
    return r;
  }
  return (*upsert)->run();
}

}  // namespace sorvanel_core::destination
