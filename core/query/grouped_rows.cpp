/*
 * Turns rows keyed by host and address ids into rows keyed by a number that stands for a name, and
 * adds up the sums of rows whose keys become equal. RowNamer takes rows from a statement, a vector
 * or settled hours, asks RowNames for the host or device, and passes the sums on under the new
 * key, either to a callback or to its own table, which finish() hands over together with the
 * names. RowNames keeps what it has looked up and moves from single lookups to reading a table
 * whole as misses add up. Its tables() and still_name() let a caller keep a copy of the names and
 * later test whether it still holds. Database errors are returned up the call chain.
 */
#include "core/query/grouped_rows.h"

#include <algorithm>
#include <limits>

#include "core/hash.h"

namespace sorvanel_core::query {

namespace {

using sqlite::Error;

// Name and domain stand in columns 0 and 1 here and in kHostsSql, so read_host can read a row of
// either; the id comes last there for that reason.
constexpr std::string_view kHostByIdSql = "SELECT name, domain FROM hosts WHERE id = ?1";
// MAX over an empty table is NULL, which COALESCE turns into 0.
constexpr std::string_view kLastHostSql = "SELECT COALESCE(MAX(id), 0) FROM hosts";
constexpr std::string_view kHostsSql = "SELECT name, domain, id FROM hosts";
constexpr std::string_view kAddressByIdSql = "SELECT addr FROM ips WHERE id = ?1";
constexpr std::string_view kLastAddressSql = "SELECT COALESCE(MAX(id), 0) FROM ips";
constexpr std::string_view kAddressesSql = "SELECT addr, id FROM ips";
// The hosts table's statements, and how a row of it is read.
constexpr RowNames::TableSql kHostTableSql{
    .one = kHostByIdSql, .last = kLastHostSql, .all = kHostsSql, .id_column = 2};
std::expected<RowNames::Host, Error> read_host(sqlite::Statement& stmt) {
  auto row = stmt.row<std::string, std::optional<std::string>>();
  if (!row) return std::unexpected(std::move(row.error()));
  return RowNames::Host{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
}
// A table is read whole when it has at most this many times as many rows as
// a query has looked up one by one so far.
constexpr std::int64_t kWholeTableRatio = 16;
// Per address, the device row seen last whose display name is a hosts row.
constexpr std::string_view kDevicesSql =
    "SELECT d.ip_id, dh.name, dh.domain, MAX(d.last_seen_ms)\n"
    "FROM local_devices d JOIN hosts dh ON dh.name = d.display_name GROUP BY d.ip_id";

}  // namespace

// Opens a transaction only when the connection has none, and notes in began_ that this object must
// end it. A deferred transaction fixes its view of the data at the first read, not at BEGIN.
ReadSnapshot::ReadSnapshot(sqlite::Connection& conn) : conn_(conn) {
  // Without it every statement reads in a transaction of its own, as before.
  if (!conn_.in_transaction()) began_ = conn_.execute_batch("BEGIN DEFERRED").has_value();
}

// Leaves a transaction begun by someone else open. The second check covers one that has already
// ended by itself, as SQLite may roll back on an error. If COMMIT fails, the rollback keeps the
// connection from staying inside the transaction.
ReadSnapshot::~ReadSnapshot() {
  if (began_ && conn_.in_transaction() && !conn_.execute_batch("COMMIT")) {
    (void)conn_.execute_batch("ROLLBACK");
  }
}

// An absent id is stored as 0 with its bit in present left clear, so it stays distinct from a real
// id 0: (none, 5) gives present 2, while (0, 5) gives present 3.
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

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which limit to return. The largest value plus 1 stays the largest value.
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

// Changes ASCII letters only, as SQLite's built-in lower() does, and ignores the locale. The bytes
// of other UTF-8 characters pass through unchanged.
std::string sql_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void RowSums::add(const RowSums& other) {
  flows = saturating_add(flows, other.flows);
  // The later time wins, and an absent one never replaces a time already held.
  if (other.last_ms && (!last_ms || *other.last_ms > *last_ms)) last_ms = other.last_ms;
  bytes_in = saturating_add(bytes_in, other.bytes_in);
  bytes_out = saturating_add(bytes_out, other.bytes_out);
}

// Fills table.all so that an id is its own index: a highest id of 5 makes 6 slots, with gaps left
// empty. Ids outside that range, such as negative ones, go to table.beyond. The whole flag is set
// last, so after a failure partway find() does not use the partial contents, and the next call
// here starts afresh.
template <typename Row, typename Read>
std::expected<void, Error> RowNames::read_whole(ById<Row>& table, const TableSql& sql, Read read) {
  auto last = conn_.query_int64(sql.last);
  if (!last) return std::unexpected(std::move(last.error()));
  const std::int64_t most = std::max<std::int64_t>(last->value_or(0), 0);
  // Once per query at most: not worth a place among the cached statements.
  auto stmt = conn_.prepare(sql.all);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  table.all.assign(static_cast<std::size_t>(most) + 1, std::nullopt);
  table.beyond.clear();
  auto rows = stmt->each_row([&]() -> std::expected<void, Error> {
    auto row = read(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    auto at = stmt->get<std::int64_t>(sql.id_column);
    if (!at) return std::unexpected(std::move(at.error()));
    if (*at >= 0 && *at <= most) {
      table.all[static_cast<std::size_t>(*at)] = std::move(*row);
    } else {
      table.beyond.insert_or_assign(*at, std::move(*row));
    }
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  table.whole = true;
  return {};
}

// Returns a pointer into the table's own storage, or null when the id has no row. An id without a
// row is remembered as an empty entry in table.some, so asking again costs no query.
template <typename Row, typename Read>
std::expected<const Row*, Error> RowNames::find(ById<Row>& table, std::int64_t id,
                                                const TableSql& sql, Read read) {
  auto stored = [](const std::optional<Row>& row) -> const Row* { return row ? &*row : nullptr; };
  if (table.whole) {
    if (id >= 0 && std::cmp_less(id, table.all.size())) {
      return stored(table.all[static_cast<std::size_t>(id)]);
    }
    const auto it = table.beyond.find(id);
    if (it != table.beyond.end()) return &it->second;
    // Remembers that a caller was told there is no row for an id outside the vector. still_name()
    // then can't accept a grown table, since the new rows might include that id.
    table.missed_beyond = true;
    return nullptr;
  }
  if (const auto it = table.some.find(id); it != table.some.end()) return stored(it->second);
  // The threshold doubles at each check, so the query for the highest id runs rarely. If it stands
  // at 64, the 64th miss reads the table whole when its highest id is at most 16 * 64 = 1024;
  // otherwise the next check comes at 128 misses.
  if (++table.misses >= table.next_check) {
    table.next_check *= 2;
    auto last = conn_.query_int64(sql.last);
    if (!last) return std::unexpected(std::move(last.error()));
    const std::int64_t most = last->value_or(0);
    if (most >= 0 && most <= kWholeTableRatio * static_cast<std::int64_t>(table.misses)) {
      if (auto r = read_whole(table, sql, read); !r) return std::unexpected(std::move(r.error()));
      // Goes one level deep, because table.whole is now set and the first branch answers.
      return find(table, id, sql, read);
    }
  }
  auto stmt = conn_.cached(sql.one);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(id); !r) return std::unexpected(std::move(r.error()));
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<Row> row;
  if (*found) {
    auto got = read(**stmt);
    if (!got) return std::unexpected(std::move(got.error()));
    row = std::move(*got);
  }
  (*stmt)->reset();
  return stored(table.some.emplace(id, std::move(row)).first->second);
}

std::expected<const RowNames::Host*, Error> RowNames::host(std::int64_t id) {
  return find(hosts_, id, kHostTableSql, read_host);
}

std::expected<const std::vector<std::uint8_t>*, Error> RowNames::address(std::int64_t ip_id) {
  static constexpr TableSql kSql{
      .one = kAddressByIdSql, .last = kLastAddressSql, .all = kAddressesSql, .id_column = 1};
  return find(addresses_, ip_id, kSql,
              [](sqlite::Statement& stmt) { return stmt.get<std::vector<std::uint8_t>>(0); });
}

// The first call reads the devices of all addresses; later calls use the map. It is built in a
// local variable and stored once complete, so a failed read leaves devices_ unset and the next
// call tries again. Null means the address has no named device.
std::expected<const RowNames::Device*, Error> RowNames::device(std::int64_t ip_id) {
  if (!devices_) {
    auto stmt = conn_.cached(kDevicesSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::unordered_map<std::int64_t, Device> devices;
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      // Leaves out the query's fourth column. MAX is there because SQLite then takes the plain
      // columns, name and domain, from the row that holds the maximum.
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

std::expected<void, Error> RowNames::read_names_whole() {
  if (!hosts_.whole) {
    if (auto r = read_whole(hosts_, kHostTableSql, read_host); !r) return r;
  }
  if (!devices_) {
    // Reading any address's device reads them all.
    if (auto r = device(0); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

// True when the names in kept would still come out the same. Hosts added at the end do no harm: 6
// kept slots against 8 now can pass, unless a lookup had run past the end, in which case the sizes
// must match. The size test comes first because std::equal reads as many slots of now as kept has.
// Other hosts and devices must be exactly equal.
std::expected<bool, Error> RowNames::still_name(const Tables& kept) {
  if (auto r = read_names_whole(); !r) return std::unexpected(std::move(r.error()));
  const auto& now = hosts_.all;
  const bool grown_only =
      kept.missed_beyond ? now.size() == kept.hosts.size() : now.size() >= kept.hosts.size();
  return grown_only && std::equal(kept.hosts.begin(), kept.hosts.end(), now.begin()) &&
         hosts_.beyond == kept.other_hosts && *devices_ == kept.devices;
}

// Copies the tables, so the result outlives later changes here. Call it after the lookups it is to
// vouch for, since missed_beyond is copied as it stands at this moment.
std::expected<RowNames::Tables, Error> RowNames::tables() {
  if (auto r = read_names_whole(); !r) return std::unexpected(std::move(r.error()));
  return Tables{.hosts = hosts_.all,
                .other_hosts = hosts_.beyond,
                .missed_beyond = hosts_.missed_beyond,
                .devices = *devices_};
}

// Counts the containers first, then the text of names and domains. An empty host slot adds nothing
// beyond its place in the vector.
std::size_t RowNames::Tables::bytes() const {
  auto text = [](const std::string& s) { return heap_bytes(s); };
  auto host = [&](const std::string& name, const std::optional<std::string>& domain) {
    return text(name) + (domain ? text(*domain) : 0);
  };
  std::size_t out = bytes_of(hosts) + bytes_of_map(other_hosts) + bytes_of_map(devices);
  for (const auto& h : hosts) {
    if (h) out += host(h->name, h->domain);
  }
  for (const auto& [id, h] : other_hosts) out += host(h.name, h.domain);
  for (const auto& [id, d] : devices) out += host(d.name, d.domain);
  return out;
}

std::size_t hash_of(const Key& k) noexcept {
  // Multiplications by odd constants and a final mix: ids are small and
  // dense, so their bits have to be spread across the word.
  std::uint64_t h = static_cast<std::uint64_t>(k.first) * 0x9e3779b97f4a7c15ULL;
  h ^= static_cast<std::uint64_t>(k.second) * 0xc2b2ae3d27d4eb4fULL;
  h ^= static_cast<std::uint64_t>(k.app) * 0x165667b19e3779f9ULL;
  h ^= static_cast<std::uint64_t>(k.bucket) * 0x27d4eb2f165667c5ULL;
  h ^= static_cast<std::uint64_t>(k.kind) * 0x94d049bb133111ebULL;
  // Makes the presence bits count too, so an absent id and a real 0 do not start out with the same
  // hash.
  h ^= k.present;
  // Multiplication carries bits upwards only; the shifts bring the high ones back down to the low
  // end.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

namespace {

// A value of SQL's arithmetic: an integer until a step would overflow, a
// real number from then on.
struct SqlNumber {
  // Tells which of the two fields below holds the number.
  bool real = false;
  std::int64_t integer = 0;
  double value = 0;

  double as_real() const { return real ? value : static_cast<double>(integer); }
  static SqlNumber of_real(double v) { return SqlNumber{.real = true, .integer = 0, .value = v}; }
};

// On overflow the step is redone in floating point, and the result stays real through the steps
// that follow.
SqlNumber sql_sub(const SqlNumber& a, const SqlNumber& b) {
  std::int64_t out = 0;
  if (!a.real && !b.real && !__builtin_sub_overflow(a.integer, b.integer, &out)) return {.integer = out};
  return SqlNumber::of_real(a.as_real() - b.as_real());
}

SqlNumber sql_mul(const SqlNumber& a, const SqlNumber& b) {
  std::int64_t out = 0;
  if (!a.real && !b.real && !__builtin_mul_overflow(a.integer, b.integer, &out)) return {.integer = out};
  return SqlNumber::of_real(a.as_real() * b.as_real());
}

// If either side is real, both are compared as reals, but the winner is returned in its own form.
SqlNumber sql_max(const SqlNumber& a, const SqlNumber& b) {
  if (!a.real && !b.real) return a.integer >= b.integer ? a : b;
  return a.as_real() >= b.as_real() ? a : b;
}

// The divisor is at least 1.
SqlNumber sql_div(const SqlNumber& a, const SqlNumber& b) {
  // Rounds toward zero, so -1 / 1000 is 0. A divisor of at least 1 rules out division by zero and
  // the one quotient that would overflow, the smallest value divided by -1.
  if (!a.real && !b.real) return {.integer = a.integer / b.integer};
  return SqlNumber::of_real(a.as_real() / b.as_real());
}

// As sqlite3_column_int64 reads a number.
std::int64_t sql_int64(const SqlNumber& n) {
  if (!n.real) return n.integer;
  // Casting a double outside the integer range is undefined, so both ends are clamped first.
  // Written as a negation, the test also catches NaN, which gives the smallest value.
  if (!(n.value > -9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(n.value < 9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(n.value);
}

}  // namespace

// With from 0, to 86400000 and 24 buckets, hour 7200000 gives 172800000 / 86400000 = 2. An hour
// before from lands in bucket 0. There is no upper cap: an hour equal to to gives 24 here, so
// callers must keep hours below to if they index by the result.
std::int64_t HourBucket::of(std::int64_t hour_ms) const {
  if (buckets == 0) return 0;
  // MAX(((hour_ms - from) * buckets) / MAX(to - from, 1), 0), step by step as
  // SQLite works it out.
  const SqlNumber n{.integer = static_cast<std::int64_t>(std::min<std::uint64_t>(
                        buckets, std::numeric_limits<std::int64_t>::max()))};
  const SqlNumber start{.integer = from};
  const SqlNumber scaled = sql_mul(sql_sub(SqlNumber{.integer = hour_ms}, start), n);
  // At least 1, so an empty or reversed range does not divide by zero.
  const SqlNumber span = sql_max(sql_sub(SqlNumber{.integer = to}, start), SqlNumber{.integer = 1});
  return sql_int64(sql_max(sql_div(scaled, span), SqlNumber{.integer = 0}));
}

// With a callback, by_name_ stays empty and starts small. Its initializer tests the member each_,
// as the parameter has been moved from, so each_ must be declared before by_name_.
RowNamer::RowNamer(RowNames& lookups, HostName name, bool keep_address, Each each)
    : lookups_(lookups),
      name_(name),
      keep_address_(keep_address),
      each_(std::move(each)),
      by_name_(each_ ? 16 : 1 << 10) {}

// A number is the text's index in out_.names: the first text gets 0, the next new one 1. Equal
// texts share a number, which is what lets rows of different ids merge.
std::int64_t RowNamer::number_of(const std::string& text) {
  auto [it, fresh] = name_numbers_.try_emplace(text, static_cast<std::int64_t>(out_.names.size()));
  if (fresh) out_.names.push_back(text);
  return it->second;
}

// A host id takes precedence over the address; the device is tried only when there is no host id
// and names are not domains. If the host id has no row, the number stays empty and no device is
// looked up.
std::expected<void, Error> RowNamer::add(std::optional<std::int64_t> host_id,
                                         std::optional<std::int64_t> ip_id, std::int64_t app,
                                         std::int64_t bucket, std::int64_t kind,
                                         const RowSums& sums) {
  std::optional<std::int64_t> number;
  bool host = false;
  if (host_id) {
    // The entry is fresh the first time an id is seen, so a repeated id skips both the lookup and
    // the lowering of its name.
    auto [known, fresh] = host_numbers_.at(*host_id);
    if (fresh) {
      auto h = lookups_.host(*host_id);
      if (!h) return std::unexpected(std::move(h.error()));
      if (*h) {
        known->found = true;
        // Lowering makes hosts that differ only in ASCII case share one number. When domains are
        // wanted, a host without one goes by its own name.
        known->number = number_of(sql_lower(
            name_ == HostName::NameOrDevice ? (*h)->name : (*h)->domain.value_or((*h)->name)));
      }
    }
    host = known->found;
    number = known->number;
  } else if (ip_id && name_ != HostName::Domain) {
    auto [known, fresh] = device_numbers_.at(*ip_id);
    if (fresh) {
      auto d = lookups_.device(*ip_id);
      if (!d) return std::unexpected(std::move(d.error()));
      if (*d) *known = number_of((*d)->name);
    }
    number = *known;
  }
  // Dropping the address merges a host's rows across its addresses. Without a found host the
  // address is kept whatever keep_address_ says, even if a device name was found, so unnamed
  // addresses stay apart.
  const std::optional<std::int64_t> kept = keep_address_ || !host ? ip_id : std::nullopt;
  const Key named = key_of(number, kept, app, bucket, kind);
  // The callback gets rows as they come, not merged, so it may see the same key more than once.
  if (each_) {
    each_(named, sums);
  } else {
    by_name_.add(named, sums);
  }
  return {};
}

namespace {

// The current row of a raw statement, as RowNamer::add_rows takes it.
std::expected<RowNamer::RawRow, Error> raw_row(const sqlite::Statement& raw, bool with_flows) {
  // Columns 0 to 4 hold the keys. With flows, 5 and 6 are the flow count and last time, and the
  // bytes follow at 7 and 8; without them the bytes are at 5 and 6.
  const int bytes_at = with_flows ? 7 : 5;
  auto keys = raw.row<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                      std::int64_t, std::int64_t>();
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto& [host_id, ip_id, app, bucket, kind] = *keys;
  RowNamer::RawRow row{.host_id = host_id, .ip_id = ip_id, .app = app, .bucket = bucket, .kind = kind, .sums = {}};
  if (with_flows) {
    auto flows = raw.get<std::optional<std::int64_t>>(5);
    if (!flows) return std::unexpected(std::move(flows.error()));
    auto last = raw.get<std::optional<std::int64_t>>(6);
    if (!last) return std::unexpected(std::move(last.error()));
    // A NULL count becomes 0, while a NULL last time stays absent, so that RowSums::add can pass
    // over it.
    row.sums.flows = flows->value_or(0);
    row.sums.last_ms = *last;
  }
  auto in = raw.get<std::int64_t>(bytes_at);
  if (!in) return std::unexpected(std::move(in.error()));
  auto bytes_out = raw.get<std::int64_t>(bytes_at + 1);
  if (!bytes_out) return std::unexpected(std::move(bytes_out.error()));
  row.sums.bytes_in = *in;
  row.sums.bytes_out = *bytes_out;
  return row;
}

}  // namespace

// Names rows while the statement is still being stepped, so lookups run on the connection in
// between. To keep reading and naming apart, use read_rows and then add_read.
std::expected<void, Error> RowNamer::add_rows(sqlite::Statement& raw, bool with_flows) {
  return raw.each_row([&]() -> std::expected<void, Error> {
    auto row = raw_row(raw, with_flows);
    if (!row) return std::unexpected(std::move(row.error()));
    return add(row->host_id, row->ip_id, row->app, row->bucket, row->kind, row->sums);
  });
}

std::expected<std::vector<RowNamer::RawRow>, Error> RowNamer::read_rows(sqlite::Statement& raw,
                                                                        bool with_flows) {
  std::vector<RawRow> out;
  auto rows = raw.each_row([&]() -> std::expected<void, Error> {
    auto row = raw_row(raw, with_flows);
    if (!row) return std::unexpected(std::move(row.error()));
    out.push_back(*row);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// Stops at the first error; rows before it have already been added.
std::expected<void, Error> RowNamer::add_read(std::span<const RawRow> rows) {
  for (const RawRow& row : rows) {
    if (auto r = add(row.host_id, row.ip_id, row.app, row.bucket, row.kind, row.sums); !r) return r;
  }
  return {};
}

// In these groups key.bucket holds the hour in milliseconds, which is replaced here by the bucket
// it falls in. Hours that share a bucket therefore merge in by_name_. The pointers in hours must
// not be null.
std::expected<void, Error> RowNamer::add_hours(
    std::span<const std::shared_ptr<const HourGroups>> hours, const HourBucket& bucket) {
  // Most groups keep a row of their own.
  if (!each_) by_name_.reserve(by_name_.rows().size() + SettledHours::rows_of(hours));
  // The hour's bucket worked out again only where the hour changes.
  bool have_hour = false;
  std::int64_t last_hour = 0;
  std::int64_t last_bucket = 0;
  for (const auto& hour : hours) {
    for (const auto& [key, sums] : *hour) {
      // The flag is needed because 0 may itself be a real hour. Hours may come in any order; runs
      // of the same hour just save work.
      if (!have_hour || key.bucket != last_hour) {
        have_hour = true;
        last_hour = key.bucket;
        last_bucket = bucket.of(key.bucket);
      }
      if (auto r = add(first_of(key), second_of(key), key.app, last_bucket, key.kind, sums);
          !r) {
        return r;
      }
    }
  }
  return {};
}

// Empties the namer, so nothing may be added afterwards. With a callback the rows come back empty,
// but the names are still needed to read the numbers it was given.
NamedRows RowNamer::finish() && {
  out_.rows = std::move(by_name_.rows());
  return std::move(out_);
}

}  // namespace sorvanel_core::query
