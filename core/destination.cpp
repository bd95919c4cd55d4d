#include "core/destination.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/hash.h"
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

// The addresses local devices held; a flow to any other address is not
// named after a device.
constexpr std::string_view kDeviceAddressesSql = "SELECT DISTINCT ip_id FROM local_devices";

// A row only ever widens.
constexpr std::string_view kUpsertSql =
    "INSERT INTO destinations(scope, kind, value, first_seen_ms, last_seen_ms) VALUES (?1, ?2, "
    "?3, ?4, ?5) ON CONFLICT(scope, kind, value) DO UPDATE SET first_seen_ms = "
    "MIN(first_seen_ms, excluded.first_seen_ms), last_seen_ms = MAX(last_seen_ms, "
    "excluded.last_seen_ms)";

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kDnsOverTlsPort = 853;
constexpr std::uint16_t kMdnsPort = 5353;

// How many flows the recorder remembers before it starts afresh: about ten
// seconds of flows at 5,000 a second. A flow it forgot is looked up again
// at its next byte report.
constexpr std::size_t kRememberedFlows = 50'000;

// What the naming query found for a flow.
struct Named {
  std::optional<std::string> name;
  std::optional<net::IpAddr> addr;
  std::int64_t port = 0;
  std::int64_t started_ms = 0;
  // The name was looked up among the local devices (found or not).
  bool by_device = false;
};

std::expected<std::optional<std::string>, sqlite::Error> device_name(sqlite::Connection& conn,
                                                                     std::int64_t ip_id,
                                                                     std::int64_t started_ms) {
  auto stmt = conn.cached(kDeviceNameSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(ip_id, started_ms); !r)
    return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::string>();
  return (*stmt)->get<std::optional<std::string>>(0);
}

// The flow's facts as its row holds them; none for an unknown flow.
std::expected<std::optional<FlowFacts>, sqlite::Error> read_facts(sqlite::Connection& conn,
                                                                 std::int64_t flow_id) {
  auto stmt = conn.cached(kNamingSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(flow_id); !r) return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<FlowFacts>();
  auto row = (*stmt)
                 ->row<std::optional<std::string>, std::optional<std::span<const std::uint8_t>>,
                       std::int64_t, std::int64_t, bool, std::optional<std::int64_t>>();
  if (!row) return std::unexpected(std::move(row.error()));
  auto& [name, addr, port, started, ambiguous, ip_id] = *row;
  FlowFacts facts{.name = std::move(name),
                  .addr = std::nullopt,
                  .ip_id = ip_id,
                  .port = port,
                  .started_ms = started,
                  .ambiguous = ambiguous};
  // Blobs of another length than 4 or 16 bytes count as no address.
  if (addr) facts.addr = net::IpAddr::from_bytes(*addr);
  return std::optional(std::move(facts));
}

// The flow as its facts and the local devices name it; `device_ips`, when
// given, holds every address a local device held (the others need no look-up).
std::expected<Named, sqlite::Error> name_flow(sqlite::Connection& conn, const FlowFacts& facts,
                                              const std::unordered_set<std::int64_t>* device_ips) {
  Named named{.name = facts.name,
              .addr = facts.addr,
              .port = facts.port,
              .started_ms = facts.started_ms,
              .by_device = false};
  if (!named.name && !facts.ambiguous && facts.ip_id) {
    named.by_device = true;
    if (device_ips && !device_ips->contains(*facts.ip_id)) return named;
    auto name = device_name(conn, *facts.ip_id, named.started_ms);
    if (!name) return std::unexpected(std::move(name.error()));
    named.name = std::move(*name);
  }
  return named;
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

// The row a flow counts for and its start, and whether that holds for as
// long as the flow keeps its name; none for an unknown flow.
struct Classified {
  std::optional<Key> key;
  std::int64_t started_ms = 0;
  bool lasting = false;
};

// The row of a flow's remote end as named; none when it gets none.
std::optional<Key> row_of(const Named& flow, bool dns, bool mdns, const networks::LocalNetworks& local) {
  report::Remote remote;
  if (flow.name) {
    remote = std::string_view(*flow.name);
  } else if (flow.addr) {
    remote = *flow.addr;
  }
  const auto [scope, place] = report::classify_destination(remote, flow.addr, dns, mdns, local);
  const auto word = scope_word(scope, flow.addr.has_value());
  if (!word) return std::nullopt;
  auto key = place.key();
  if (!key) return std::nullopt;
  return Key{std::string(*word), std::move(key->first), std::move(key->second)};
}

std::expected<Classified, sqlite::Error> classify(
    sqlite::Connection& conn, const networks::LocalNetworks& local, const FlowFacts& facts,
    const std::unordered_set<std::int64_t>* device_ips = nullptr, NameRows* rows = nullptr) {
  auto named = name_flow(conn, facts, device_ips);
  if (!named) return std::unexpected(std::move(named.error()));
  const Named& flow = *named;
  const bool dns = flow.port == kDnsPort || flow.port == kDnsOverTlsPort;
  const bool mdns = flow.port == kMdnsPort;
  Classified out{.key = std::nullopt, .started_ms = flow.started_ms, .lasting = !flow.by_device};
  if (rows != nullptr && flow.name) {
    out.key = rows->row(*flow.name, flow.addr ? std::optional(report::scope_of(*flow.addr, local)) : std::nullopt,
                        dns, mdns, [&] { return row_of(flow, dns, mdns, local); });
  } else {
    out.key = row_of(flow, dns, mdns, local);
  }
  return out;
}

std::expected<void, sqlite::Error> upsert(sqlite::Connection& conn, const Key& key,
                                          std::int64_t first_ms, std::int64_t last_ms) {
  auto stmt = conn.cached(kUpsertSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key.scope, key.kind, key.value, first_ms, last_ms); !r) return r;
  return (*stmt)->run();
}

std::expected<std::unordered_set<std::int64_t>, sqlite::Error> device_addresses(sqlite::Connection& conn) {
  auto stmt = conn.cached(kDeviceAddressesSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_set<std::int64_t> ips;
  auto each = (*stmt)->each_row([&]() -> std::expected<void, sqlite::Error> {
    auto id = (*stmt)->get<std::optional<std::int64_t>>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id) ips.insert(**id);
    return {};
  });
  if (!each) return std::unexpected(std::move(each.error()));
  return ips;
}

}  // namespace

const std::optional<Key>* NameRows::find(std::string_view name, std::optional<report::Scope> addr_scope, bool dns,
                                         bool mdns) {
  // The name, then what else decides its row: the port's kind and the
  // address's scope (or none).
  probe_.assign(name);
  probe_ += '\0';
  probe_ += static_cast<char>('0' + (dns ? 1 : 0) + (mdns ? 2 : 0));
  probe_ += addr_scope ? static_cast<char>('a' + static_cast<int>(*addr_scope)) : '-';
  const auto it = rows_.find(probe_);
  return it == rows_.end() ? nullptr : &it->second;
}

const std::optional<Key>& NameRows::remember(std::optional<Key> row) {
  if (rows_.size() >= kRememberedNames) rows_.clear();
  return rows_.insert_or_assign(probe_, std::move(row)).first->second;
}

std::size_t KeyHash::operator()(const Key& k) const noexcept {
  std::size_t seed = std::hash<std::string>{}(k.scope);
  hash_field(seed, k.kind);
  hash_field(seed, k.value);
  return seed;
}

std::expected<void, sqlite::Error> record_destination(sqlite::Connection& conn,
                                                      const networks::LocalNetworks& local,
                                                      std::int64_t flow_id,
                                                      std::optional<event::Timestamp> seen) {
  auto facts = read_facts(conn, flow_id);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!*facts) return {};
  auto flow = classify(conn, local, **facts);
  if (!flow) return std::unexpected(std::move(flow.error()));
  if (!flow->key) return {};
  return upsert(conn, *flow->key, flow->started_ms, seen ? seen->ms : flow->started_ms);
}

void Recorder::begin(networks::LocalNetworks local) {
  if (!(local == local_)) {
    flows_.clear();
    local_ = std::move(local);
  }
  pending_.clear();
  device_ips_.reset();
}

std::expected<void, sqlite::Error> Recorder::record(sqlite::Connection& conn, std::int64_t flow_id,
                                                    std::optional<event::Timestamp> seen) {
  const FlowRow* row = nullptr;
  FlowRow looked_up;
  if (const auto it = flows_.find(flow_id); it != flows_.end()) {
    row = &it->second;
  } else {
    std::optional<FlowFacts> read;
    const FlowFacts* facts = nullptr;
    if (const auto f = facts_.find(flow_id); f != facts_.end()) {
      facts = &f->second;
    } else {
      auto got = read_facts(conn, flow_id);
      if (!got) return std::unexpected(std::move(got.error()));
      if (!*got) return {};
      read = std::move(*got);
      facts = &*read;
    }
    if (!device_ips_) {
      auto ips = device_addresses(conn);
      if (!ips) return std::unexpected(std::move(ips.error()));
      device_ips_ = std::move(*ips);
    }
    auto flow = classify(conn, local_, *facts, &*device_ips_, &name_rows_);
    if (!flow) return std::unexpected(std::move(flow.error()));
    looked_up = FlowRow{std::move(flow->key), flow->started_ms};
    if (flow->lasting) {
      if (flows_.size() >= kRememberedFlows) flows_.clear();
      row = &flows_.emplace(flow_id, std::move(looked_up)).first->second;
    } else {
      row = &looked_up;
    }
  }
  if (!row->key) return {};
  const std::int64_t last = seen ? seen->ms : row->started_ms;
  const auto [it, fresh] = pending_.try_emplace(*row->key, Seen{row->started_ms, last});
  if (!fresh) {
    it->second.first_ms = std::min(it->second.first_ms, row->started_ms);
    it->second.last_ms = std::max(it->second.last_ms, last);
  }
  return {};
}

std::expected<void, sqlite::Error> Recorder::flush(sqlite::Connection& conn) {
  for (const auto& [key, seen] : pending_) {
    if (auto r = upsert(conn, key, seen.first_ms, seen.last_ms); !r) return r;
  }
  pending_.clear();
  return {};
}

std::size_t Recorder::inserts_before_forgetting() const {
  return facts_.size() < kRememberedFlows ? kRememberedFlows - facts_.size() : 0;
}

void Recorder::inserted(std::int64_t flow_id, FlowFacts facts) {
  flows_.erase(flow_id);
  if (facts_.size() >= kRememberedFlows) facts_.clear();
  facts_.insert_or_assign(flow_id, std::move(facts));
}

void Recorder::named(std::int64_t flow_id, std::string_view name) {
  flows_.erase(flow_id);
  if (const auto it = facts_.find(flow_id); it != facts_.end() && !it->second.ambiguous) {
    it->second.name = std::string(name);
  }
}

void Recorder::made_ambiguous(std::int64_t flow_id) {
  flows_.erase(flow_id);
  if (const auto it = facts_.find(flow_id); it != facts_.end()) {
    it->second.name.reset();
    it->second.ambiguous = true;
  }
}

void Recorder::abandon() {
  device_ips_.reset();
  pending_.clear();
  flows_.clear();
  facts_.clear();
}

}  // namespace sorvanel_core::destination
