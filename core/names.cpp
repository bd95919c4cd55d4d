/*
 * Keeps, for each address, the host name last given for it and the time until which that holds.
 * Entries come from the resolutions table through load or singly from DNS answers, and both ways
 * end in the insert that replaces an address's entry. lookup only hides expired entries; removing
 * them is left to prune, which no other method here calls, so the owner has to.
 */
#include "core/names.h"

#include <limits>
#include <random>

namespace sorvanel_core::names {

namespace {

// Adds, stopping at the limits of the type. Only operands of the same sign can overflow, so the
// sign of b tells which limit was passed. Without this a far-off end of validity would wrap into
// the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

struct HashKey {
  std::uint64_t k0, k1, k2;
};

// Drawn on the first call and then fixed: a map finds its entries again only while equal addresses
// keep hashing alike.
const HashKey& hash_key() {
  static const HashKey key = [] {
    std::random_device device;
    auto word = [&] { return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()}; };
    return HashKey{word(), word(), word()};
  }();
  return key;
}

// The 128-bit product of a and b folded to 64 bits.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  __extension__ using u128 = unsigned __int128;
  const u128 product = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Oldest first, so the newest row of an address is inserted last and replaces the others.
constexpr std::string_view kLoadSql =
    "SELECT i.addr, h.name, r.last_seen_ms FROM resolutions r\n"
    "JOIN ips i ON i.id = r.ip_id JOIN hosts h ON h.id = r.host_id\n"
    "WHERE r.last_seen_ms > ?1\n"
    "ORDER BY r.last_seen_ms";

}  // namespace

std::size_t SeededAddrHash::operator()(const net::IpAddr& addr) const noexcept {
  const auto bytes = addr.bytes();
  std::uint64_t w0 = 0;
  std::uint64_t w1 = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint64_t& w = i < 8 ? w0 : w1;
    w = (w << 8) | bytes[i];
  }
  const HashKey& key = hash_key();
  // Keeps the families apart where the words agree: 0:0:102:304:: packs to the same w0 and w1 as
  // 1.2.3.4.
  const std::uint64_t family = addr.is_v4() ? 4 : 6;
  return static_cast<std::size_t>(fold_multiply(w0 ^ key.k0, w1 ^ key.k1 ^ family) ^
                                  fold_multiply(family, key.k2));
}

std::expected<Names, sqlite::Error> Names::load(sqlite::Connection& conn, event::Timestamp now) {
  auto stmt = conn.prepare(kLoadSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_all(saturating_add(now.ms, -kValidityMs)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  Names names;
  auto rows = stmt->each_row([&]() -> std::expected<void, sqlite::Error> {
    auto row = stmt->row<std::span<const std::uint8_t>, std::string, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [addr, name, seen] = *row;
    const auto ip = net::IpAddr::from_bytes(addr);
    // Skips this row and goes on; an error returned here would end the load.
    if (!ip) return {};
    names.insert(*ip,
                 Resolved{std::move(name), event::Timestamp{saturating_add(seen, kValidityMs)}});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return names;
}

std::expected<Names, sqlite::Error> Names::read(const std::filesystem::path& database,
                                                event::Timestamp now) {
  auto conn = sqlite::Connection::open(database, SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return load(*conn, now);
}

void Names::insert(const event::DnsAnswer& answer, event::Timestamp time) {
  // Widened before multiplying. A TTL of 300 adds 300,000 ms to the hour, so the entry holds until
  // time + 3,900,000 ms.
  const std::int64_t ttl_ms = std::int64_t{answer.ttl} * 1000;
  insert(answer.addr, Resolved{answer.name, event::Timestamp{saturating_add(
                                                saturating_add(time.ms, kValidityMs), ttl_ms)}});
}

void Names::insert(const net::IpAddr& addr, Resolved resolved) {
  map_.insert_or_assign(addr, std::move(resolved));
}

std::optional<std::string_view> Names::lookup(const net::IpAddr& addr, event::Timestamp now) const {
  const auto it = map_.find(addr);
  if (it == map_.end() || now > it->second.until) return std::nullopt;
  // The view points into the map's own string: it must not be used after the entry is replaced,
  // erased or pruned.
  return std::string_view(it->second.name);
}

const Resolved* Names::find(const net::IpAddr& addr) const {
  const auto it = map_.find(addr);
  return it == map_.end() ? nullptr : &it->second;
}

void Names::prune(event::Timestamp now) {
  const std::uint64_t threshold = std::max<std::uint64_t>(prune_floor_, kPruneMinimum);
  if (map_.size() <= threshold) return;
  std::erase_if(map_, [&](const auto& entry) { return entry.second.until <= now; });
  // With 90,000 entries left the next scan waits for more than 180,000; with 30,000 left the floor
  // is 60,000 and kPruneMinimum decides.
  prune_floor_ = 2 * std::uint64_t{map_.size()};
}

}  // namespace sorvanel_core::names
