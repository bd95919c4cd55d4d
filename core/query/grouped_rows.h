// Grouping a windowed query's rows in memory. The queries read their hourly,
// minute and traffic rows with one plain statement, in index order, and add
// them up in hash tables here: SQLite groups by sorting, which over the
// hundred thousand hourly rows of a long window costs ten times the reading.
// Every function gives what the statement with SQL's GROUP BY gave: sums as
// SUM (stopping at the top of the range where SQL would fail) and latest
// times as MAX, NULL keys grouped together, names compared after SQL's
// lower() (ASCII letters only).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/query/measure.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::query {

// One read transaction around the statements of one query, so that they
// all read one snapshot of the file and the many small look-ups of a query
// do not each take and drop the file's read lock. Inside a transaction
// already begun it does nothing.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite::Connection& conn);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite::Connection& conn_;
  bool began_ = false;
};

// a + b, held at the ends of the range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// SQL's lower(): ASCII letters in lower case, every other byte as it is.
std::string sql_lower(std::string_view text);

// Sorts keyed rows by key and adds up, in place, the values of rows with
// equal keys (value.add), so that each key remains once. Sorting one vector
// is much cheaper than a hash table of as many entries, whose every node
// is an allocation of its own.
template <typename K, typename V>
void add_up_equal(std::vector<std::pair<K, V>>& rows) {
  std::ranges::sort(rows, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && rows[kept - 1].first == rows[i].first) {
      rows[kept - 1].second.add(rows[i].second);
    } else {
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    }
  }
  rows.resize(kept);
}

// A hash of a pair of integers, for tables keyed by two ids.
struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept;
};

// Five integer keys of a row, the first two of which may be NULL (a host
// or name and an address, then a program, a bucket and a kind).
struct Key {
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::int64_t app = 0;
  std::int64_t bucket = 0;
  std::int64_t kind = 0;
  // Bit 0: `first` is not NULL; bit 1: `second` is not NULL.
  std::uint8_t present = 0;

  friend auto operator<=>(const Key&, const Key&) = default;
};

Key key_of(std::optional<std::int64_t> first, std::optional<std::int64_t> second,
           std::int64_t app, std::int64_t bucket, std::int64_t kind);
std::optional<std::int64_t> first_of(const Key& k);
std::optional<std::int64_t> second_of(const Key& k);

// The sums of a group of rows.
struct RowSums {
  std::int64_t flows = 0;
  // The latest flow start; none when no row had one.
  std::optional<std::int64_t> last_ms;
  std::int64_t bytes_in = 0;
  std::int64_t bytes_out = 0;

  void add(const RowSums& other);
};

// The hosts, devices and addresses rows a query names its rows by, each read
// once per query through a cached statement; a query that looks up many rows
// of a table not many times larger reads the whole table at once instead.
class RowNames {
 public:
  explicit RowNames(sqlite::Connection& conn) : conn_(conn) {}

  struct Host {
    std::string name;
    std::optional<std::string> domain;
    friend bool operator==(const Host&, const Host&) = default;
  };
  // The device last seen on an address whose display name is a hosts row.
  struct Device {
    std::string name;
    std::optional<std::string> domain;
    friend bool operator==(const Device&, const Device&) = default;
  };

  // None when no row has the id.
  std::expected<const Host*, sqlite::Error> host(std::int64_t id);
  std::expected<const Device*, sqlite::Error> device(std::int64_t ip_id);
  std::expected<const std::vector<std::uint8_t>*, sqlite::Error> address(std::int64_t ip_id);

  // What names a row, whole: every hosts row and every address's device.
  // The addresses are not in it: an ips row never changes.
  struct Tables {
    // By id from 0 on; ids beyond are in `other_hosts`.
    std::vector<std::optional<Host>> hosts;
    std::unordered_map<std::int64_t, Host> other_hosts;
    // Whether an id outside of `hosts` was looked up and not found.
    bool missed_beyond = false;
    std::unordered_map<std::int64_t, Device> devices;

    // What they hold on to.
    std::size_t bytes() const;
  };
  // For a caller that keeps what it named through these tables (read whole
  // now unless they were): whether what it named by `kept` is named the
  // same now. Hosts rows added since name nothing it named, unless it
  // looked up an id the table did not have.
  std::expected<bool, sqlite::Error> still_name(const Tables& kept);
  // A copy of them.
  std::expected<Tables, sqlite::Error> tables();
  // Reads them whole now, unless they were.
  std::expected<void, sqlite::Error> read_names_whole();

  // A table's statements: one row by id (?1), the largest id, every row
  // with its id in column `id_column`.
  struct TableSql {
    std::string_view one;
    std::string_view last;
    std::string_view all;
    int id_column = 0;
  };

 private:
  // The rows of one table by id, as far as they have been looked up.
  template <typename Row>
  struct ById {
    std::unordered_map<std::int64_t, std::optional<Row>> some;
    // Every row with an id from 0 to its size, once the table was read
    // whole (the few with other ids in `beyond`).
    std::vector<std::optional<Row>> all;
    std::unordered_map<std::int64_t, Row> beyond;
    bool whole = false;
    // An id outside of `all` and `beyond` looked up since the table was
    // read whole.
    bool missed_beyond = false;
    std::size_t misses = 0;
    std::size_t next_check = 256;
  };
  template <typename Row, typename Read>
  std::expected<const Row*, sqlite::Error> find(ById<Row>& table, std::int64_t id,
                                                const TableSql& sql, Read read);
  // Reads the table whole into `all` and `beyond`.
  template <typename Row, typename Read>
  std::expected<void, sqlite::Error> read_whole(ById<Row>& table, const TableSql& sql, Read read);

  sqlite::Connection& conn_;
  ById<Host> hosts_;
  std::optional<std::unordered_map<std::int64_t, Device>> devices_;
  ById<std::vector<std::uint8_t>> addresses_;
};

// How a RowNamer names a row with a host.
enum class HostName : std::uint8_t {
  // Its registrable domain, else its name, in lower case; a row without a
  // host takes its address's device name.
  DomainOrDevice = 0,
  // Its name in lower case; a row without a host takes the device name.
  NameOrDevice = 1,
  // Its domain, else its name, in lower case; no device names.
  Domain = 2,
};

// A hash of a Key.
std::size_t hash_of(const Key& k) noexcept;

// Rows keyed by Key in one table of open addressing: each distinct key once,
// in the order first seen, its value added up in place (value.add). Far
// fewer and smaller allocations than a node-based map or a vector of every
// row.
template <typename V>
class KeyedRows {
 public:
  explicit KeyedRows(std::size_t expected = 1024) {
    rows_.reserve(expected);
    std::size_t table = 16;
    while (table < expected * 2) table *= 2;
    slots_.assign(table, 0);
  }

  // The value of the key, made (value-initialised) on first sight.
  V& at(const Key& key) {
    if ((rows_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_of(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = static_cast<std::uint32_t>(rows_.size() + 1);
        return rows_.emplace_back(key, V{}).second;
      }
      auto& row = rows_[slot - 1];
      if (row.first == key) return row.second;
    }
  }
  void add(const Key& key, const V& value) { at(key).add(value); }

  // Room for `expected` distinct keys without growing.
  void reserve(std::size_t expected) {
    rows_.reserve(expected);
    while ((expected + 1) * 2 > slots_.size()) grow();
  }

  std::vector<std::pair<Key, V>>& rows() { return rows_; }
  const std::vector<std::pair<Key, V>>& rows() const { return rows_; }

 private:
  void grow() {
    std::vector<std::uint32_t> table(slots_.size() * 2, 0);
    const std::size_t mask = table.size() - 1;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      std::size_t i = hash_of(rows_[r].first) & mask;
      while (table[i] != 0) i = (i + 1) & mask;
      table[i] = static_cast<std::uint32_t>(r + 1);
    }
    slots_ = std::move(table);
  }

  std::vector<std::pair<Key, V>> rows_;
  // 0 for an empty slot, else the row's index plus one.
  std::vector<std::uint32_t> slots_;
};

// A query's named rows, keyed by numbers: `first` is the number of the
// row's name in `names` (NULL for no name), `second` the address id (NULL
// when the row keeps none), then the program's id, the bucket and the kind.
// In no defined order.
struct NamedRows {
  std::vector<std::string> names;
  std::vector<std::pair<Key, RowSums>> rows;
};

// Per id, a value worked out once per query: in a vector for the small, dense
// ids rows carry, in a hash table for any other.
template <typename V>
class PerId {
 public:
  // The value of the id (value-initialised when new) and whether it is new.
  std::pair<V*, bool> at(std::int64_t id) {
    if (id >= 0 && id < kDense) {
      const auto i = static_cast<std::size_t>(id);
      if (i >= dense_.size()) dense_.resize(std::max<std::size_t>(i + 1, dense_.size() * 2));
      auto& [known, value] = dense_[i];
      const bool fresh = !known;
      known = true;
      return {&value, fresh};
    }
    auto [it, fresh] = sparse_.try_emplace(id);
    return {&it->second, fresh};
  }

  // Whether the id has a value.
  bool contains(std::int64_t id) const {
    if (id >= 0 && id < kDense) {
      const auto i = static_cast<std::size_t>(id);
      return i < dense_.size() && dense_[i].first;
    }
    return sparse_.contains(id);
  }

  // What it holds on to (the values' own storage aside).
  std::size_t bytes() const { return bytes_of(dense_) + bytes_of_map(sparse_); }

 private:
  static constexpr std::int64_t kDense = 1 << 22;
  std::vector<std::pair<bool, V>> dense_;
  std::unordered_map<std::int64_t, V> sparse_;
};

// Hourly rows grouped by host, address, program, hour (in the bucket's
// place) and kind.
using HourGroups = std::vector<std::pair<Key, RowSums>>;

// The groups of a window's hours, hour by hour in order, each hour's in the
// order its statement gives them. A key can come once in each hour: whoever
// reads them adds them up, as grouping over all the hours at once would.
struct SettledHours {
  std::vector<std::shared_ptr<const HourGroups>> hours;

  std::size_t rows() const { return rows_of(hours); }
  static std::size_t rows_of(std::span<const std::shared_ptr<const HourGroups>> hours) {
    std::size_t n = 0;
    for (const auto& hour : hours) n += hour->size();
    return n;
  }
  // f(key, sums) for every group, in order.
  template <typename F>
  void each(F&& f) const {
    for (const auto& hour : hours) {
      for (const auto& [key, sums] : *hour) f(key, sums);
    }
  }
};

// The bucket of an hour in a window of `buckets` buckets, as the windowed
// statements work it out in SQL; 0 for every hour when `buckets` is 0.
struct HourBucket {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::uint64_t buckets = 0;

  std::int64_t of(std::int64_t hour_ms) const;
};

// Groups rows as named_rows_sql does: by name (over the host: `name` of
// it, a host id without a hosts row naming nothing), address, program,
// bucket and kind. The address stays on every row with `keep_address`,
// else only on rows without a hosts row. The sums are the same as grouping
// by host first and by name after. The hosts and devices are looked up
// through `lookups`, which the caller can ask for the rows' addresses
// afterwards.
class RowNamer {
 public:
  // With `each`, hands every row over with its named key as it comes, in
  // place of grouping them: for a caller that groups them further anyway.
  using Each = std::function<void(const Key& named, const RowSums& sums)>;
  RowNamer(RowNames& lookups, HostName name, bool keep_address, Each each = {});

  std::expected<void, sqlite::Error> add(std::optional<std::int64_t> host_id,
                                         std::optional<std::int64_t> ip_id, std::int64_t app,
                                         std::int64_t bucket, std::int64_t kind,
                                         const RowSums& sums);
  // Every row of a bound statement that gives host_id, ip_id, app_id,
  // bucket, kind and then flows, last_ms, bytes_in and bytes_out
  // (with_flows) or bytes_in and bytes_out.
  std::expected<void, sqlite::Error> add_rows(sqlite::Statement& raw, bool with_flows);
  // One such row, as read.
  struct RawRow {
    std::optional<std::int64_t> host_id;
    std::optional<std::int64_t> ip_id;
    std::int64_t app = 0;
    std::int64_t bucket = 0;
    std::int64_t kind = 0;
    RowSums sums;
  };
  // The rows add_rows would add, read now to be added later (add_read): a
  // query reads them while side connections read its hours, and adds them
  // after the hours, as add_rows would.
  static std::expected<std::vector<RawRow>, sqlite::Error> read_rows(sqlite::Statement& raw,
                                                                     bool with_flows);
  std::expected<void, sqlite::Error> add_read(std::span<const RawRow> rows);
  // Grouped hourly rows, each hour put in its bucket.
  std::expected<void, sqlite::Error> add_hours(const SettledHours& hours,
                                               const HourBucket& bucket) {
    return add_hours(hours.hours, bucket);
  }
  std::expected<void, sqlite::Error> add_hours(
      std::span<const std::shared_ptr<const HourGroups>> hours, const HourBucket& bucket);

  NamedRows finish() &&;
  // The names so far, by number.
  const std::vector<std::string>& names() const { return out_.names; }

 private:
  std::int64_t number_of(const std::string& text);

  // The name's number of a host, and whether it has a hosts row.
  struct HostNumber {
    bool found = false;
    std::optional<std::int64_t> number;
  };

  RowNames& lookups_;
  HostName name_;
  bool keep_address_;
  NamedRows out_;
  Each each_;
  KeyedRows<RowSums> by_name_;
  std::unordered_map<std::string, std::int64_t> name_numbers_;
  // Worked out once per host and per address's device: most rows share
  // their host with many others.
  PerId<HostNumber> host_numbers_;
  PerId<std::optional<std::int64_t>> device_numbers_;
};

}  // namespace sorvanel_core::query
