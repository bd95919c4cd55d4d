/*
 * Keeps the history of local devices as rows that each span a first and a last sighting. For one
 * observation, record chooses the name to show, makes sure the address and the name have their own
 * rows, and reads the newest row of the same network, address and source. It then extends that
 * row, gives it a better name, or starts a new one. Names carry a rank, lower being better, which
 * decides among these. The address must be stored first, because its id is part of the look-up,
 * and record opens no transaction itself.
 */
#include "core/devices.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "core/saturating.h"
#include "core/store/rows.h"

namespace sorvanel_core::devices {

namespace {

using sqlite::Error;
using store::run_cached;

constexpr std::string_view kNameHostSql = "INSERT OR IGNORE INTO hosts (name) VALUES (?1)";
// The column order must match the types newest_row reads. "Newest" goes by the first sighting, not
// the last.
constexpr std::string_view kNewestRowSql =
    "SELECT id, display_name, name_rank, last_seen_ms, services FROM local_devices\n"
    "             WHERE network = ?1 AND ip_id = ?2 AND source = ?3\n"
    "             ORDER BY first_seen_ms DESC LIMIT 1";
// Only the hardware address survives a missing value; hostname, instance, model and txt are
// overwritten even with null, so they all come from the observation that gave the name.
constexpr std::string_view kRenameSql =
    "UPDATE local_devices SET last_seen_ms = ?2, services = ?3, mac = COALESCE(?4, mac),\n"
    "                 hostname = ?5, instance = ?6, model = ?7, txt = ?8,\n"
    "                 display_name = ?9, name_rank = ?10\n"
    "             WHERE id = ?1";
// Here a missing model or hardware address keeps the stored one, while one that is present
// replaces it.
constexpr std::string_view kExtendSql =
    "UPDATE local_devices SET last_seen_ms = ?2, services = ?3,\n"
    "                 model = COALESCE(?4, model), mac = COALESCE(?5, mac)\n"
    "             WHERE id = ?1";
// ?12 is used twice, so a new row's first and last sighting are the same moment.
constexpr std::string_view kStartSql =
    "INSERT INTO local_devices (network, ip_id, source, hostname, instance, model,\n"
    "                 services, txt, mac, display_name, name_rank, first_seen_ms, last_seen_ms)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)";

// A row seen within this long is still the same sighting.
constexpr std::int64_t kKeepOpenMs = 1'800'000;
// The rank stored for a row without a name: worse than every rank.
constexpr std::int64_t kNoRank = std::numeric_limits<std::int64_t>::max();
// A trailing hardware identifier: at least this many hex digits after a "-".
constexpr std::size_t kIdentifierDigits = 12;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty string, so callers check the length first.
bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// The host name without its trailing dots and one ".local".
std::string_view stripped_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  // Works once the dots are gone: "nas.local." becomes "nas". The test is case-sensitive.
  if (host.ends_with(".local")) host.remove_suffix(6);
  return host;
}

// The candidate as a name, or none when it is a bare identifier.
std::optional<std::string> usable_name(std::string_view c) {
  if (const auto dash = c.rfind('-'); dash != std::string_view::npos) {
    const std::string_view tail = c.substr(dash + 1);
    // Only the part after the last "-" is cut: "Speaker-AABBCCDDEEFF" becomes "Speaker", but
    // "Speaker-AABB" keeps its four digits.
    if (tail.size() >= kIdentifierDigits && all_hex(tail)) c = c.substr(0, dash);
  }
  // Empty when the text was nothing but "-" and an identifier.
  if (c.empty()) return std::nullopt;
  bool worded = false;
  for (char ch : c) {
    if (ch != '-' && !is_hex(ch)) worded = true;
  }
  // Refuses long texts of only hex digits and dashes. A UUID loses its last 12 digits above, and
  // the 23 characters left are refused here; a short "cafe" stays a name.
  if (c.size() >= kIdentifierDigits && !worded) return std::nullopt;
  std::string name(c);
  for (char& ch : name) {
    if (ch == '-') ch = ' ';
  }
  return name;
}

// Commas are not escaped, so a part must not contain one: merged_services splits the stored list
// at them.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

// The stored list followed by every new type it lacks, in order.
std::string merged_services(const std::optional<std::string>& stored,
                            const std::vector<std::string>& seen) {
  std::vector<std::string> list;
  // Splitting an empty list would yield one empty entry, so it is skipped.
  if (stored && !stored->empty()) {
    std::string_view rest = *stored;
    while (true) {
      const auto comma = rest.find(',');
      list.emplace_back(rest.substr(0, comma));
      // Leaves before npos + 1 could wrap to 0 and repeat the same entry forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string& s : seen) {
    // The search covers types added a moment ago, so repeats within `seen` drop out too:
    // "_ipp,_hap" with "_hap", "_raop", "_raop" gives "_ipp,_hap,_raop".
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
  }
  return joined(list);
}

// The span points into `obs`, which must outlive its use.
std::optional<std::span<const std::uint8_t>> mac_bytes(const Observation& obs) {
  if (!obs.mac) return std::nullopt;
  return std::span<const std::uint8_t>(*obs.mac);
}

// The newest row of a device slot.
struct SlotRow {
  std::int64_t id = 0;
  std::string display_name;
  // Lower is better; kNoRank when the row has no name.
  std::int64_t name_rank = 0;
  std::int64_t last_seen_ms = 0;
  std::optional<std::string> services;
};

// The outer result carries a database error, the inner optional is empty when the slot has no row
// yet.
std::expected<std::optional<SlotRow>, Error> newest_row(sqlite::Connection& conn,
                                                        const Observation& obs,
                                                        std::int64_t ip_id) {
  auto stmt = conn.cached(kNewestRowSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(obs.network, ip_id, obs.source); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<SlotRow>();
  auto row = (*stmt)
                 ->row<std::int64_t, std::string, std::int64_t, std::int64_t,
                       std::optional<std::string>>();
  if (!row) return std::unexpected(std::move(row.error()));
  auto& [id, name, rank, seen, services] = *row;
  return std::optional<SlotRow>(SlotRow{id, std::move(name), rank, seen, std::move(services)});
}

}  // namespace

std::optional<DisplayName> Observation::display_name() const {
  const std::array<std::optional<std::string_view>, 3> candidates = {
      hostname ? std::optional(stripped_host(*hostname)) : std::nullopt,
      instance ? std::optional<std::string_view>(*instance) : std::nullopt,
      model ? std::optional<std::string_view>(*model) : std::nullopt,
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i] || candidates[i]->empty()) continue;
    if (auto name = usable_name(*candidates[i])) {
      // The index becomes the rank, so the first three NameRank values must follow the order of
      // `candidates`: hostname, instance, model.
      return DisplayName{std::move(*name), static_cast<NameRank>(i)};
    }
  }
  // Second pass, when every candidate was empty or a bare identifier: the first non-empty one is
  // shown unchanged, so "AABBCCDDEEFF" still appears, with rank Raw.
  for (const auto& c : candidates) {
    if (c && !c->empty()) return DisplayName{std::string(*c), NameRank::Raw};
  }
  return std::nullopt;
}

std::optional<NameRank> Observation::name_rank() const {
  if (auto d = display_name()) return d->rank;
  return std::nullopt;
}

std::expected<sqlite::Connection, Error> open(const std::filesystem::path& database) {
  return sqlite::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::expected<void, Error> record(sqlite::Connection& conn, const Observation& obs,
                                  event::Timestamp now) {
  const std::optional<DisplayName> shown = obs.display_name();
  const std::string name = shown ? shown->name : std::string();
  // An unnamed sighting gets the worst rank, so any later name counts as better and fills the row
  // in.
  const std::int64_t rank = shown ? static_cast<std::int64_t>(shown->rank) : kNoRank;
  // With neither a name nor a hardware address there is nothing to tell the device by, and not
  // even the address is stored.
  if (name.empty() && !obs.mac) return {};

  auto ip_id = store::upsert_ip(conn, obs.addr);
  if (!ip_id) return std::unexpected(std::move(ip_id.error()));
  // Flows are named after devices through hosts rows of their names.
  if (!name.empty()) {
    if (auto r = run_cached(conn, kNameHostSql, name); !r) return r;
  }

  auto row = newest_row(conn, obs, *ip_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // A gap of exactly 1,800,000 ms (30 minutes) still extends; one more starts a new row. A
  // different name of the same rank also starts one: hostname "nas" after hostname "tv" is taken
  // as another device, whereas an instance name after hostname "tv" extends the row.
  const bool extend = *row && saturating_sub(now.ms, (*row)->last_seen_ms) <= kKeepOpenMs &&
                      ((*row)->display_name == name || (*row)->name_rank != rank);
  if (extend) {
    const SlotRow& r = **row;
    const std::string services = merged_services(r.services, obs.services);
    // Strictly better only: a hostname (0) replaces an instance name (1), not the reverse.
    // first_seen_ms is kept, so the better name covers the whole sighting.
    if (rank < r.name_rank) {
      return run_cached(conn, kRenameSql, r.id, now.ms, services, mac_bytes(obs), obs.hostname,
                        obs.instance, obs.model, obs.txt, name, rank);
    }
    // A poorer or equal name leaves the stored name and announcements.
    return run_cached(conn, kExtendSql, r.id, now.ms, services, obs.model, mac_bytes(obs));
  }
  // Reached when the slot has no row, the last sighting is too old, or the name changed at equal
  // rank. The earlier row stays as history.
  return run_cached(conn, kStartSql, obs.network, *ip_id, obs.source, obs.hostname, obs.instance,
                    obs.model, joined(obs.services), obs.txt, mac_bytes(obs), name, rank, now.ms);
}

}  // namespace sorvanel_core::devices
