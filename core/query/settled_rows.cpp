#include "core/query/settled_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <string>

namespace sorvanel_core::query {

namespace {

using sqlite::Error;

// How many rows the table holds and the last rowid given: rows are only
// added, so any change moves one of them. Apart, each is a quick look-up
// (the count of a b-tree's pages, its last row); together a scan.
constexpr std::string_view kRowCountSql = "SELECT COUNT(*) FROM traffic_hourly";
constexpr std::string_view kLastRowSql = "SELECT COALESCE(MAX(rowid), 0) FROM traffic_hourly";

struct Mark {
  std::int64_t rows = 0;
  std::int64_t last_rowid = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct Entry {
  FileId file;
  Mark mark;
  // The statement's text with its values in place.
  std::string statement;
  std::shared_ptr<const HourGroups> groups;
  std::size_t bytes = 0;
};

class Kept {
 public:
  std::shared_ptr<const HourGroups> find(const FileId& file, const Mark& mark,
                                         const std::string& statement) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->file == file && it->mark == mark && it->statement == statement) {
        // Most recently used first.
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().groups;
      }
    }
    return nullptr;
  }

  void keep(Entry entry) {
    const std::lock_guard lock(mutex_);
    // Groups of the same file made before its rows changed are of no more use.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->file == entry.file && (it->mark != entry.mark || it->statement == entry.statement)) {
        bytes_ -= it->bytes;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    if (entry.bytes > SettledRows::kKeptBytes) return;
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    while (bytes_ > SettledRows::kKeptBytes) {
      bytes_ -= entries_.back().bytes;
      entries_.pop_back();
    }
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
};

Kept& kept() {
  static Kept k;
  return k;
}

// `expected`: about how many groups there will be.
std::expected<HourGroups, Error> read_groups(sqlite::Statement& hourly, std::size_t expected) {
  KeyedRows<RowSums> grouped(expected);
  auto rows = hourly.each_row([&]() -> std::expected<void, Error> {
    auto row = hourly.row<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                          std::int64_t, std::int64_t, std::int64_t, std::optional<std::int64_t>,
                          std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [host, ip, app, hour, kind, flows, last_ms, in, out] = *row;
    grouped.add(key_of(host, ip, app, hour, kind),
                RowSums{.flows = flows, .last_ms = last_ms, .bytes_in = in, .bytes_out = out});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(grouped.rows());
}

}  // namespace

FileId FileId::of(const char* path) {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino};
}

std::expected<std::shared_ptr<const HourGroups>, Error> SettledRows::of(
    sqlite::Connection& conn, const FileId& file, sqlite::Statement& hourly) {
  std::string statement;
  if (char* text = sqlite3_expanded_sql(hourly.handle())) {
    statement = text;
    sqlite3_free(text);
  }
  const bool keepable = file.known() && !statement.empty();
  Mark mark;
  if (keepable) {
    auto rows = conn.query_int64(kRowCountSql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto last = conn.query_int64(kLastRowSql);
    if (!last) return std::unexpected(std::move(last.error()));
    mark = Mark{rows->value_or(0), last->value_or(0)};
    if (auto groups = kept().find(file, mark, statement)) return groups;
  }
  // At most one group per hourly row.
  constexpr std::int64_t kMostReserved = 1 << 20;
  auto groups = read_groups(
      hourly, static_cast<std::size_t>(std::clamp<std::int64_t>(mark.rows, 1024, kMostReserved)));
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (groups->capacity() > groups->size() + groups->size() / 4) groups->shrink_to_fit();
  auto shared = std::make_shared<const HourGroups>(std::move(*groups));
  if (keepable) {
    kept().keep(Entry{.file = file,
                      .mark = mark,
                      .statement = std::move(statement),
                      .groups = shared,
                      .bytes = shared->capacity() * sizeof(HourGroups::value_type)});
  }
  return shared;
}

void SettledRows::forget() { kept().clear(); }

}  // namespace sorvanel_core::query
