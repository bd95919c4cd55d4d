#include "core/query/settled_rows.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "core/recent_cache.h"
#include "core/sqlite/files.h"

namespace sorvanel_core::query {

namespace {

using sqlite::Error;

// How many rows the table holds and the last rowid given: rows are only
// added, so any change moves one of them. Apart, each is a quick look-up
// (the count of a b-tree's pages, its last row); together a scan.
constexpr std::string_view kRowCountSql = "SELECT COUNT(*) FROM traffic_hourly";
constexpr std::string_view kLastRowSql = "SELECT COALESCE(MAX(rowid), 0) FROM traffic_hourly";
// The first and last hour with rows, from the ends of the hour index; the
// first is the largest integer when there are none.
constexpr std::string_view kFirstHourSql =
    "SELECT COALESCE(MIN(hour_ms), 9223372036854775807) FROM traffic_hourly";
constexpr std::string_view kLastHourSql = "SELECT COALESCE(MAX(hour_ms), 0) FROM traffic_hourly";
// How many rows came after a rowid, and the earliest hour among them.
constexpr std::string_view kAddedSql =
    "SELECT COUNT(*), MIN(hour_ms) FROM traffic_hourly WHERE rowid > ?1";

constexpr std::int64_t kNoHour = std::numeric_limits<std::int64_t>::max();

struct Mark {
  std::int64_t rows = 0;
  std::int64_t last_rowid = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

std::expected<Mark, Error> mark_of(sqlite::Connection& conn) {
  auto rows = conn.query_int64(kRowCountSql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto last = conn.query_int64(kLastRowSql);
  if (!last) return std::unexpected(std::move(last.error()));
  return Mark{rows->value_or(0), last->value_or(0)};
}

std::size_t bytes_of(const HourGroups& groups) {
  return groups.capacity() * sizeof(HourGroups::value_type);
}

using Hours = std::map<std::int64_t, std::shared_ptr<const HourGroups>>;

// The groups of every hour with rows in [from, to) of one statement with
// its values on one file, as the table stood at `mark`.
struct HourSpan {
  FileId file;
  std::string statement;
  Mark mark;
  std::int64_t from = 0;
  std::int64_t to = 0;
  Hours hours;
  std::size_t bytes = 0;
};

// Which hours a whole window's are: of a statement with its values, on a
// file, as its table stood at `mark`.
struct WindowOf {
  FileId file;
  Mark mark;
  std::string statement;
  std::int64_t first = 0;
  std::int64_t end = 0;
  friend bool operator==(const WindowOf&, const WindowOf&) = default;
};

// A whole window's hours. Its bytes are those of the hours it holds on to.
struct Window {
  WindowOf of;
  std::shared_ptr<const SettledHours> hours;
  std::size_t bytes = 0;
};

// A result worked out from kept hours, by its owner's key.
struct Result {
  FileId file;
  std::string key;
  std::shared_ptr<const void> value;
};

// What the windows' bound holds: whole windows' hours and results made from
// them.
using WindowOrResult = std::variant<Window, Result>;

// A read of a whole window's hours under way, which queries asking for the
// same hours of the same table meanwhile wait for instead of reading them
// again: the queries of one page start together, and several ask for one
// statement's hours.
struct Flight {
  WindowOf of;

  std::mutex mutex;
  std::condition_variable landed;
  bool done = false;
  // None when the read failed.
  std::shared_ptr<const SettledHours> hours;

  void land(std::shared_ptr<const SettledHours> result) {
    {
      const std::lock_guard lock(mutex);
      done = true;
      hours = std::move(result);
    }
    landed.notify_all();
  }
  std::shared_ptr<const SettledHours> wait() {
    std::unique_lock lock(mutex);
    landed.wait(lock, [&] { return done; });
    return hours;
  }
};

// Idle side connections, by file.
struct Side {
  FileId file;
  sqlite::Connection conn;
};

class Kept {
 public:
  std::shared_ptr<const SettledHours> window(const WindowOf& of) {
    const std::lock_guard lock(mutex_);
    const WindowOrResult* found = windows_.find([&](const WindowOrResult& e) {
      const auto* w = std::get_if<Window>(&e);
      return w && w->of == of;
    });
    return found ? std::get<Window>(*found).hours : nullptr;
  }

  void keep(Window entry) {
    const std::lock_guard lock(mutex_);
    // Windows of the same file made before its rows changed are of no more
    // use.
    const std::size_t bytes = entry.bytes;
    const WindowOf of = entry.of;
    windows_.keep(WindowOrResult(std::move(entry)), bytes, [&](const WindowOrResult& e) {
      const auto* w = std::get_if<Window>(&e);
      return w && w->of.file == of.file && (w->of.mark != of.mark || w->of == of);
    });
  }

  std::shared_ptr<const void> result(const FileId& file, const std::string& key) {
    const std::lock_guard lock(mutex_);
    const WindowOrResult* found =
        windows_.find([&](const WindowOrResult& e) { return is_result(e, file, key); });
    return found ? std::get<Result>(*found).value : nullptr;
  }

  void keep(Result entry, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    const FileId file = entry.file;
    const std::string key = entry.key;
    windows_.keep(WindowOrResult(std::move(entry)), bytes,
                  [&](const WindowOrResult& e) { return is_result(e, file, key); });
  }

  std::optional<HourSpan> span(const FileId& file, const std::string& statement) {
    const std::lock_guard lock(mutex_);
    const HourSpan* found = spans_.find(
        [&](const HourSpan& s) { return s.file == file && s.statement == statement; });
    if (found == nullptr) return std::nullopt;
    return *found;
  }

  void keep(HourSpan entry) {
    const std::lock_guard lock(mutex_);
    const std::size_t bytes = entry.bytes;
    const FileId file = entry.file;
    const std::string statement = entry.statement;
    spans_.keep(std::move(entry), bytes, [&](const HourSpan& s) {
      return s.file == file && s.statement == statement;
    });
  }

  // The read under way of these hours, and false; else a new one for the
  // caller to make, and true.
  std::pair<std::shared_ptr<Flight>, bool> board(const WindowOf& of) {
    const std::lock_guard lock(mutex_);
    for (const auto& f : flights_) {
      if (f->of == of) return {f, false};
    }
    auto flight = std::make_shared<Flight>();
    flight->of = of;
    flights_.push_back(flight);
    return {std::move(flight), true};
  }

  void land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const SettledHours> hours) {
    {
      const std::lock_guard lock(mutex_);
      std::erase(flights_, flight);
    }
    flight->land(std::move(hours));
  }

  std::optional<sqlite::Connection> take_side(const FileId& file) {
    const std::lock_guard lock(mutex_);
    for (auto it = sides_.begin(); it != sides_.end(); ++it) {
      if (it->file == file) {
        sqlite::Connection conn = std::move(it->conn);
        sides_.erase(it);
        return conn;
      }
    }
    return std::nullopt;
  }

  void give_side(const FileId& file, sqlite::Connection conn) {
    const std::lock_guard lock(mutex_);
    if (std::ranges::count(sides_, file, &Side::file) >=
        static_cast<std::ptrdiff_t>(SettledRows::kIdleSideReaders)) {
      return;
    }
    // Connections to files no longer read are closed.
    std::erase_if(sides_, [&](const Side& s) { return !(s.file == file); });
    sides_.push_back(Side{file, std::move(conn)});
  }

  std::size_t bytes() {
    const std::lock_guard lock(mutex_);
    return windows_.bytes() + spans_.bytes();
  }

  void clear(bool hours) {
    const std::lock_guard lock(mutex_);
    windows_.clear();
    if (hours) spans_.clear();
  }

  // Every window and hour kept for the statements of this SQL, whatever
  // their values.
  void clear_of(std::string_view sql) {
    const auto of_sql = [&](const std::string& statement) {
      return statement.size() > sql.size() && statement.starts_with(sql) &&
             statement[sql.size()] == '\0';
    };
    const std::lock_guard lock(mutex_);
    windows_.erase_if([&](const WindowOrResult& e) {
      const auto* w = std::get_if<Window>(&e);
      return w && of_sql(w->of.statement);
    });
    spans_.erase_if([&](const HourSpan& s) { return of_sql(s.statement); });
  }

 private:
  static bool is_result(const WindowOrResult& e, const FileId& file, const std::string& key) {
    const auto* r = std::get_if<Result>(&e);
    return r && r->file == file && r->key == key;
  }

  std::mutex mutex_;
  RecentCache<WindowOrResult> windows_{SettledRows::kKeptBytes};
  RecentCache<HourSpan> spans_{SettledRows::kKeptHourBytes};
  std::vector<Side> sides_;
  std::vector<std::shared_ptr<Flight>> flights_;
};

Kept& kept() {
  static Kept k;
  return k;
}

using HourlyRow = std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                             std::int64_t, std::int64_t, std::int64_t, std::optional<std::int64_t>,
                             std::int64_t, std::int64_t, std::int64_t>;

// The current row of an hourly statement, as Statement::row reads it, but
// with one call into SQLite per column instead of two (its storage class and
// its value are taken from the column's value): a long window's hours are a
// hundred thousand rows of ten columns. The columns 0, 1 and 6 may be NULL;
// a column of any other storage class is read again through Statement::row,
// for its error. The statement's connection is used by one thread at a time
// (it has no mutex of its own), so the column's value is read as SQLite's
// own column functions read it.
std::expected<HourlyRow, Error> hourly_row(const sqlite::Statement& stmt) {
  sqlite3_stmt* const handle = stmt.handle();
  bool read = true;
  auto column = [&](int at, bool nullable) -> std::optional<std::int64_t> {
    sqlite3_value* const value = sqlite3_column_value(handle, at);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_INTEGER) return sqlite3_value_int64(value);
    if (type != SQLITE_NULL || !nullable) read = false;
    return std::nullopt;
  };
  auto integer = [&](int at) { return column(at, false).value_or(0); };
  // Braced initialisation reads the columns in order.
  HourlyRow row{column(0, true), column(1, true), integer(2), integer(3), integer(4),
                integer(5),      column(6, true), integer(7), integer(8), integer(9)};
  if (read) return row;
  return stmt.row<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t, std::int64_t,
                  std::int64_t, std::int64_t, std::optional<std::int64_t>, std::int64_t, std::int64_t,
                  std::int64_t>();
}

// The rows of `hourly` with from <= hour_ms < to, grouped hour by hour, on
// `conn`.
std::expected<Hours, Error> read_hours(sqlite::Connection& conn, const HourlyStatement& hourly,
                                       std::int64_t from, std::int64_t to) {
  auto stmt = conn.cached(hourly.sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = hourly.bind(**stmt); !r) return std::unexpected(std::move(r.error()));
  if (auto r = (*stmt)->bind(1, from); !r) return std::unexpected(std::move(r.error()));
  if (auto r = (*stmt)->bind(2, to); !r) return std::unexpected(std::move(r.error()));
  std::map<std::int64_t, KeyedRows<RowSums>> grouped;
  KeyedRows<RowSums>* current = nullptr;
  std::int64_t current_hour = 0;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = hourly_row(**stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [host, ip, app, hour, kind, flows, last_ms, in, out, hour_ms] = *row;
    if (current == nullptr || hour_ms != current_hour) {
      current = &grouped.try_emplace(hour_ms).first->second;
      current_hour = hour_ms;
    }
    current->add(key_of(host, ip, app, hour, kind),
                 RowSums{.flows = flows, .last_ms = last_ms, .bytes_in = in, .bytes_out = out});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  Hours out;
  for (auto& [hour, rows_of_hour] : grouped) {
    HourGroups groups = std::move(rows_of_hour.rows());
    if (groups.capacity() > groups.size() + groups.size() / 4) groups.shrink_to_fit();
    out.emplace_hint(out.end(), hour, std::make_shared<const HourGroups>(std::move(groups)));
  }
  return out;
}

// A side connection to `file` that sees the table at `mark`, in a read
// transaction of its own: kept from an earlier read, else opened.
std::optional<sqlite::Connection> side_connection(const FileId& file,
                                                  const OpenConnection& open_side) {
  if (auto conn = kept().take_side(file)) return conn;
  if (!open_side) return std::nullopt;
  auto conn = open_side();
  // A file put in place of the one `conn` reads is not read beside it.
  if (!conn || !(FileId::of(*conn) == file)) return std::nullopt;
  return std::move(*conn);
}

// The hours of [from, to) on a side connection when one sees the table as
// `mark` says, else none.
std::optional<Hours> read_beside(const FileId& file, const Mark& mark,
                                 const HourlyStatement& hourly, const OpenConnection& open_side,
                                 std::int64_t from, std::int64_t to) {
  auto conn = side_connection(file, open_side);
  if (!conn) return std::nullopt;
  std::optional<Hours> out;
  {
    const ReadSnapshot snapshot(*conn);
    auto seen = mark_of(*conn);
    if (seen && *seen == mark) {
      if (auto hours = read_hours(*conn, hourly, from, to)) out = std::move(*hours);
    }
  }
  if (idle(*conn)) kept().give_side(file, std::move(*conn));
  return out;
}

// Reads the hours of [from, to), shared out among side connections when
// there are many. `meanwhile`, when set, runs on `conn` while the side
// connections read (they then read every part), and is cleared once run.
std::expected<Hours, Error> read_span(sqlite::Connection& conn, const FileId& file,
                                      const Mark& mark, const HourlyStatement& hourly,
                                      const OpenConnection& open_side, std::int64_t from,
                                      std::int64_t to, SettledRows::Meanwhile& meanwhile) {
  constexpr std::int64_t kHourMs = 3'600'000;
  // Each connection reads at least this many hours: fewer are not worth a
  // thread.
  constexpr std::int64_t kHoursEach = 2;
  // The hours begun in the span (its end can lie just after an hour's start).
  const std::int64_t hours = (to - from + kHourMs - 1) / kHourMs;
  const std::int64_t parts =
      file.known() && open_side
          ? std::clamp<std::int64_t>(hours / kHoursEach, 1,
                                     static_cast<std::int64_t>(SettledRows::kSideReaders) + 1)
          : 1;
  if (parts <= 1) return read_hours(conn, hourly, from, to);

  // Whole hours to each part, as many to each as can be (the parts read
  // side by side, so the longest sets the time); the last ends at the end.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  auto start_of = [&](std::int64_t i) { return from + hours * i / parts * kHourMs; };
  for (std::int64_t i = 0; i < parts; ++i) {
    ranges.emplace_back(start_of(i), i + 1 == parts ? to : start_of(i + 1));
  }
  std::vector<std::optional<Hours>> beside(ranges.size());
  {
    // This connection reads the first part itself, unless it has other
    // work to do meanwhile.
    const std::size_t own_parts = meanwhile ? 0 : 1;
    std::vector<std::jthread> threads;
    for (std::size_t i = own_parts; i < ranges.size(); ++i) {
      try {
        threads.emplace_back([&, i] {
          beside[i] = read_beside(file, mark, hourly, open_side, ranges[i].first, ranges[i].second);
        });
      } catch (const std::system_error&) {
        // No thread to be had: this connection reads those hours itself.
        break;
      }
    }
    if (meanwhile) {
      auto work = std::exchange(meanwhile, nullptr);
      if (auto r = work(); !r) return std::unexpected(std::move(r.error()));
    } else {
      auto own = read_hours(conn, hourly, ranges[0].first, ranges[0].second);
      if (!own) return own;
      beside[0] = std::move(*own);
    }
  }
  Hours out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!beside[i]) {
      // No side connection saw the table as this one does.
      auto own = read_hours(conn, hourly, ranges[i].first, ranges[i].second);
      if (!own) return std::unexpected(std::move(own.error()));
      beside[i] = std::move(*own);
    }
    out.merge(*beside[i]);
  }
  return out;
}

// What of `span` still holds for the table at `mark`: all of it when no row
// was taken and every row added since lies after its hours, else the hours
// before the earliest added row, else nothing.
std::expected<std::optional<HourSpan>, Error> still_held(sqlite::Connection& conn,
                                                         std::optional<HourSpan> span,
                                                         const Mark& mark) {
  if (!span || span->mark == mark) return span;
  auto stmt = conn.cached(kAddedSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(span->mark.last_rowid); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto more = (*stmt)->step();
  if (!more) return std::unexpected(std::move(more.error()));
  auto added = (*stmt)->row<std::int64_t, std::optional<std::int64_t>>();
  if (!added) return std::unexpected(std::move(added.error()));
  const auto [count, earliest] = *added;
  (*stmt)->reset();
  if (span->mark.rows + count != mark.rows) return std::nullopt;
  span->mark = mark;
  if (earliest && *earliest < span->to) {
    if (*earliest <= span->from) return std::nullopt;
    span->to = *earliest;
    span->hours.erase(span->hours.lower_bound(*earliest), span->hours.end());
  }
  return span;
}

// Lands a flight, if there is one, as it goes: with the hours once they
// are set, else as failed.
struct Landing {
  std::shared_ptr<Flight> flight;
  std::shared_ptr<const SettledHours> hours;

  explicit Landing(std::shared_ptr<Flight> f) : flight(std::move(f)) {}
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;
  ~Landing() {
    if (flight) kept().land(flight, std::move(hours));
  }
};

}  // namespace

namespace {
std::atomic<bool> g_idle_mappings_kept{false};
}  // namespace

bool idle(sqlite::Connection& conn) {
  if (conn.in_transaction()) return false;
  return g_idle_mappings_kept.load(std::memory_order_relaxed) || conn.release_mapping().has_value();
}

void set_idle_mappings_kept(bool kept) { g_idle_mappings_kept.store(kept, std::memory_order_relaxed); }

FileId FileId::of(const sqlite::Connection& conn) {
  const char* path = sqlite3_db_filename(conn.handle(), "main");
  if (path == nullptr || *path == '\0') return {};
  // While the file under the name is the one the connection has open, its
  // name tells what that file is.
  if (sqlite::main_file_moved(conn)) return {};
  struct statx st {};
  if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
  FileId id{.device = makedev(st.stx_dev_major, st.stx_dev_minor), .inode = st.stx_ino};
  if (st.stx_mask & STATX_BTIME) {
    id.born_s = st.stx_btime.tv_sec;
    id.born_ns = st.stx_btime.tv_nsec;
  }
  // The inode's generation, where the file system numbers them anew each
  // time it gives an inode out (a birth time is only as fine as the
  // kernel's clock tick), read through SQLite's own descriptor of the file.
  const int fd = sqlite::held_descriptor(id.device, id.inode);
  unsigned int generation = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) id.generation = generation;
  return id;
}

std::expected<std::shared_ptr<const SettledHours>, Error> SettledRows::of(
    sqlite::Connection& conn, const FileId& file, const HourlyStatement& hourly,
    std::int64_t first, std::int64_t end, const OpenConnection& open_side,
    Meanwhile meanwhile) {
  auto hours = read(conn, file, hourly, first, end, open_side, meanwhile);
  if (!hours) return hours;
  if (meanwhile) {
    if (auto r = meanwhile(); !r) return std::unexpected(std::move(r.error()));
  }
  return hours;
}

std::expected<std::shared_ptr<const SettledHours>, Error> SettledRows::read(
    sqlite::Connection& conn, const FileId& file, const HourlyStatement& hourly,
    std::int64_t first, std::int64_t end, const OpenConnection& open_side,
    Meanwhile& meanwhile) {
  const std::string statement = hourly.sql + '\0' + hourly.values;
  auto mark = mark_of(conn);
  if (!mark) return std::unexpected(std::move(mark.error()));
  const bool keepable = file.known();
  std::shared_ptr<Flight> flight;
  if (keepable) {
    const WindowOf of{.file = file, .mark = *mark, .statement = statement, .first = first, .end = end};
    if (auto hours = kept().window(of)) return hours;
    auto [boarded, leads] = kept().board(of);
    if (!leads) {
      // Another query reads these hours now: this one does its own work
      // meanwhile, then takes them; it reads them itself only if that read
      // failed.
      if (meanwhile) {
        auto work = std::exchange(meanwhile, nullptr);
        if (auto r = work(); !r) return std::unexpected(std::move(r.error()));
      }
      if (auto hours = boarded->wait()) return hours;
    } else {
      flight = std::move(boarded);
    }
  }
  // Whoever waits for this read is told how it ended, however it ends.
  Landing landing{std::move(flight)};

  // Only the hours that have rows are read.
  auto first_hour = conn.query_int64(kFirstHourSql);
  if (!first_hour) return std::unexpected(std::move(first_hour.error()));
  auto last_hour = conn.query_int64(kLastHourSql);
  if (!last_hour) return std::unexpected(std::move(last_hour.error()));
  const bool empty = first_hour->value_or(kNoHour) == kNoHour;
  const std::int64_t from = empty ? end : std::max(first, first_hour->value_or(end));
  const std::int64_t to = !empty && last_hour->value_or(end) < end ? **last_hour + 1 : end;

  HourSpan span{.file = file,
                .statement = statement,
                .mark = *mark,
                .from = from,
                .to = from,
                .hours = {},
                .bytes = 0};
  if (keepable && from < to) {
    auto held = still_held(conn, kept().span(file, statement), *mark);
    if (!held) return std::unexpected(std::move(held.error()));
    // Hours apart from this window's are let go.
    if (*held && (*held)->from <= to && from <= (*held)->to) span = std::move(**held);
  }
  if (from < to) {
    auto read_part = [&](std::int64_t a, std::int64_t b) -> std::expected<void, Error> {
      if (a >= b) return {};
      auto hours = read_span(conn, file, *mark, hourly, open_side, a, b, meanwhile);
      if (!hours) return std::unexpected(std::move(hours.error()));
      span.hours.merge(*hours);
      return {};
    };
    if (span.from >= span.to) {
      span.from = from;
      span.to = from;
    }
    if (auto r = read_part(from, std::min(to, span.from)); !r) return std::unexpected(r.error());
    if (auto r = read_part(std::max(from, span.to), to); !r) return std::unexpected(r.error());
    span.from = std::min(span.from, from);
    span.to = std::max(span.to, to);
  }

  // The window's hours in order.
  auto settled = std::make_shared<SettledHours>();
  std::size_t bytes = 0;
  for (auto it = span.hours.lower_bound(from); it != span.hours.end() && it->first < to; ++it) {
    settled->hours.push_back(it->second);
    bytes += bytes_of(*it->second);
  }
  std::shared_ptr<const SettledHours> shared = std::move(settled);
  if (keepable) {
    span.bytes = 0;
    for (const auto& [hour, g] : span.hours) span.bytes += bytes_of(*g);
    if (from < to) kept().keep(std::move(span));
    kept().keep(Window{
        .of = {.file = file, .mark = *mark, .statement = statement, .first = first, .end = end},
        .hours = shared,
        .bytes = bytes});
  }
  landing.hours = shared;
  return shared;
}

std::shared_ptr<const void> SettledRows::kept_result(const FileId& file, const std::string& key) {
  if (!file.known()) return nullptr;
  return kept().result(file, key);
}

void SettledRows::keep_result(const FileId& file, std::string key,
                              std::shared_ptr<const void> result, std::size_t bytes) {
  if (!file.known()) return;
  kept().keep(Result{.file = file, .key = std::move(key), .value = std::move(result)}, bytes);
}

void SettledRows::forget() { kept().clear(true); }

void SettledRows::forget_windows() { kept().clear(false); }

void SettledRows::forget(std::string_view sql) { kept().clear_of(sql); }

std::size_t SettledRows::kept_bytes() { return kept().bytes(); }

}  // namespace sorvanel_core::query
