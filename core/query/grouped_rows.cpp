#include "core/query/grouped_rows.h"

#include <limits>

#include "core/hash.h"

namespace sorvanel_core::query {

namespace {

using sqlite::Error;

constexpr std::string_view kHostByIdSql = "SELECT name, domain FROM hosts WHERE id = ?1";
constexpr std::string_view kAddressByIdSql = "SELECT addr FROM ips WHERE id = ?1";
// Per address, the device row seen last whose display name is a hosts row.
constexpr std::string_view kDevicesSql =
    "SELECT d.ip_id, dh.name, dh.domain, MAX(d.last_seen_ms)\n"
    "FROM local_devices d JOIN hosts dh ON dh.name = d.display_name GROUP BY d.ip_id";

}  // namespace

ReadSnapshot::ReadSnapshot(sqlite::Connection& conn) : conn_(conn) {
  // Without it every statement reads in a transaction of its own, as before.
  if (!conn_.in_transaction()) began_ = conn_.execute_batch("BEGIN DEFERRED").has_value();
}

ReadSnapshot::~ReadSnapshot() {
  if (began_ && conn_.in_transaction() && !conn_.execute_batch("COMMIT")) {
    (void)conn_.execute_batch("ROLLBACK");
  }
}

Key key_of(std::optional<std::int64_t> first, std::optional<std::int64_t> second,
           std::int64_t app, std::int64_t bucket, std::int64_t kind) {
  return Key{.first = first.value_or(0),
             .second = second.value_or(0),
             .app = app,
             .bucket = bucket,
             .kind = kind,
             .present = static_cast<std::uint8_t>((first ? 1 : 0) | (second ? 2 : 0))};
}

std::optional<std::int64_t> first_of(const Key& k) {
  return k.present & 1 ? std::optional(k.first) : std::nullopt;
}
std::optional<std::int64_t> second_of(const Key& k) {
  return k.present & 2 ? std::optional(k.second) : std::nullopt;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

std::size_t PairHash::operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
  std::size_t seed = 0;
  hash_field(seed, p.first);
  hash_field(seed, p.second);
  return seed;
}

std::string sql_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void RowSums::add(const RowSums& other) {
  flows = saturating_add(flows, other.flows);
  if (other.last_ms && (!last_ms || *other.last_ms > *last_ms)) last_ms = other.last_ms;
  bytes_in = saturating_add(bytes_in, other.bytes_in);
  bytes_out = saturating_add(bytes_out, other.bytes_out);
}

std::expected<const RowNames::Host*, Error> RowNames::host(std::int64_t id) {
  if (const auto it = hosts_.find(id); it != hosts_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  auto stmt = conn_.cached(kHostByIdSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(id); !r) return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<Host> host;
  if (*found) {
    auto row = (*stmt)->row<std::string, std::optional<std::string>>();
    if (!row) return std::unexpected(std::move(row.error()));
    host = Host{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
  }
  const auto& stored = hosts_.emplace(id, std::move(host)).first->second;
  return stored ? &*stored : nullptr;
}

std::expected<const RowNames::Device*, Error> RowNames::device(std::int64_t ip_id) {
  if (!devices_) {
    auto stmt = conn_.cached(kDevicesSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::unordered_map<std::int64_t, Device> devices;
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::int64_t, std::string, std::optional<std::string>>();
      if (!row) return std::unexpected(std::move(row.error()));
      auto& [ip, name, domain] = *row;
      devices.insert_or_assign(ip, Device{std::move(name), std::move(domain)});
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    devices_ = std::move(devices);
  }
  const auto it = devices_->find(ip_id);
  return it == devices_->end() ? nullptr : &it->second;
}

std::expected<const std::vector<std::uint8_t>*, Error> RowNames::address(std::int64_t ip_id) {
  if (const auto it = addresses_.find(ip_id); it != addresses_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  auto stmt = conn_.cached(kAddressByIdSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(ip_id); !r) return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<std::vector<std::uint8_t>> addr;
  if (*found) {
    auto bytes = (*stmt)->get<std::vector<std::uint8_t>>(0);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    addr = std::move(*bytes);
  }
  const auto& stored = addresses_.emplace(ip_id, std::move(addr)).first->second;
  return stored ? &*stored : nullptr;
}

std::size_t hash_of(const Key& k) noexcept {
  // Multiplications by odd constants and a final mix: ids are small and
  // dense, so their bits have to be spread across the word.
  std::uint64_t h = static_cast<std::uint64_t>(k.first) * 0x9e3779b97f4a7c15ULL;
  h ^= static_cast<std::uint64_t>(k.second) * 0xc2b2ae3d27d4eb4fULL;
  h ^= static_cast<std::uint64_t>(k.app) * 0x165667b19e3779f9ULL;
  h ^= static_cast<std::uint64_t>(k.bucket) * 0x27d4eb2f165667c5ULL;
  h ^= static_cast<std::uint64_t>(k.kind) * 0x94d049bb133111ebULL;
  h ^= k.present;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

std::expected<NamedRows, Error> named_rows(sqlite::Statement& raw, RowNames& lookups,
                                           HostName name, bool keep_address, bool with_flows) {
  // By host, address, program, bucket and kind.
  KeyedRows<RowSums> grouped(1 << 16);
  const int bytes_at = with_flows ? 7 : 5;
  auto rows = raw.each_row([&]() -> std::expected<void, Error> {
    auto keys = raw.row<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                        std::int64_t, std::int64_t>();
    if (!keys) return std::unexpected(std::move(keys.error()));
    const auto& [host, ip, app, bucket, kind] = *keys;
    RowSums sums;
    if (with_flows) {
      auto flows = raw.get<std::optional<std::int64_t>>(5);
      if (!flows) return std::unexpected(std::move(flows.error()));
      auto last = raw.get<std::optional<std::int64_t>>(6);
      if (!last) return std::unexpected(std::move(last.error()));
      sums.flows = flows->value_or(0);
      sums.last_ms = *last;
    }
    auto in = raw.get<std::int64_t>(bytes_at);
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = raw.get<std::int64_t>(bytes_at + 1);
    if (!out) return std::unexpected(std::move(out.error()));
    sums.bytes_in = *in;
    sums.bytes_out = *out;
    grouped.add(key_of(host, ip, app, bucket, kind), sums);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));

  // By name (its number in `names`), address, program, bucket and kind.
  NamedRows out;
  std::unordered_map<std::string, std::int64_t> name_numbers;
  KeyedRows<RowSums> by_name(grouped.rows().size());
  auto number_of = [&](const std::string& text) {
    auto [it, fresh] = name_numbers.try_emplace(text, static_cast<std::int64_t>(out.names.size()));
    if (fresh) out.names.push_back(text);
    return it->second;
  };
  // The name's number of each host and of each address's device, worked out
  // once: most rows share their host with many others.
  struct HostNumber {
    bool found = false;
    std::optional<std::int64_t> number;
  };
  std::unordered_map<std::int64_t, HostNumber> host_numbers;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> device_numbers;
  for (const auto& [key, sums] : grouped.rows()) {
    const std::optional<std::int64_t> host_id = first_of(key);
    const std::optional<std::int64_t> ip_id = second_of(key);
    std::optional<std::int64_t> number;
    bool host = false;
    if (host_id) {
      auto [it, fresh] = host_numbers.try_emplace(*host_id);
      if (fresh) {
        auto h = lookups.host(*host_id);
        if (!h) return std::unexpected(std::move(h.error()));
        if (*h) {
          it->second.found = true;
          it->second.number = number_of(sql_lower(
              name == HostName::NameOrDevice ? (*h)->name : (*h)->domain.value_or((*h)->name)));
        }
      }
      host = it->second.found;
      number = it->second.number;
    } else if (ip_id && name != HostName::Domain) {
      auto [it, fresh] = device_numbers.try_emplace(*ip_id);
      if (fresh) {
        auto d = lookups.device(*ip_id);
        if (!d) return std::unexpected(std::move(d.error()));
        if (*d) it->second = number_of((*d)->name);
      }
      number = it->second;
    }
    const std::optional<std::int64_t> kept = keep_address || !host ? ip_id : std::nullopt;
    by_name.add(key_of(number, kept, key.app, key.bucket, key.kind), sums);
  }
  out.rows = std::move(by_name.rows());
  return out;
}

}  // namespace sorvanel_core::query
