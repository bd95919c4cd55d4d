#include "core/query/timeline_memo.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <ranges>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/query/grouped_rows.h"
#include "core/query/measure.h"
#include "core/recent_cache.h"

namespace sorvanel_core::query {

namespace {

using Error = sqlite::Error;

// The idle side connections, by file and kind.
class IdleSides {
 public:
  std::optional<sqlite::Connection> take(const FileId& file, bool mapped) {
    const std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->file == file && it->mapped == mapped) {
        sqlite::Connection conn = std::move(it->conn);
        idle_.erase(it);
        return conn;
      }
    }
    return std::nullopt;
  }

  void give(const FileId& file, bool mapped, sqlite::Connection conn) {
    const std::lock_guard lock(mutex_);
    // Connections to files no longer read are closed.
    std::erase_if(idle_, [&](const Idle& idle) { return !(idle.file == file); });
    const std::size_t most = mapped ? SideReads::kIdleMapped : SideReads::kIdle;
    if (std::cmp_less(std::ranges::count(idle_, mapped, &Idle::mapped), most)) {
      idle_.push_back(Idle{file, mapped, std::move(conn)});
    }
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    idle_.clear();
  }

 private:
  struct Idle {
    FileId file;
    bool mapped = false;
    sqlite::Connection conn;
  };
  std::mutex mutex_;
  std::vector<Idle> idle_;
};

IdleSides& idle_sides() {
  static IdleSides sides;
  return sides;
}

// An idle side connection to `file` of the kind asked for, else a new one
// to `path` when that is still `file`.
std::optional<sqlite::Connection> side_connection(const FileId& file,
                                                  const std::filesystem::path& path, bool mapped) {
  if (auto conn = idle_sides().take(file, mapped)) return conn;
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, 32);
  if (!conn || !(FileId::of(*conn) == file)) return std::nullopt;
  // A cache as large as a reader's, which holds the pages that the checks
  // of what is kept scan on every query; a mapped one maps the file as a
  // reader does.
  if (!conn->execute_batch(mapped ? "PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -32768"
                                  : "PRAGMA mmap_size = 0; PRAGMA cache_size = -32768")) {
    return std::nullopt;
  }
  return std::move(*conn);
}

std::expected<std::int64_t, Error> data_version(sqlite::Connection& conn) {
  auto v = conn.query_int64("PRAGMA data_version");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(0);
}

}  // namespace

std::optional<SideReads> SideReads::before(sqlite::Connection& conn, const FileId& file,
                                          std::size_t copying, std::size_t mapped) {
  if (conn.in_transaction() || !file.known()) return std::nullopt;
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::vector<Side> sides;
  sides.reserve(copying + mapped);
  for (std::size_t i = 0; i < copying + mapped; ++i) {
    const bool maps = i >= copying;
    auto side = side_connection(file, name, maps);
    if (!side) break;
    auto version = data_version(*side);
    if (!version) break;
    sides.push_back(Side{.conn = std::move(*side), .version = *version, .mapped = maps});
  }
  if (sides.empty()) return std::nullopt;
  return SideReads(file, std::move(sides));
}

SideReads::~SideReads() {
  for (Side& side : sides_) {
    if (side.conn.handle() == nullptr) continue;
    if (side.conn.in_transaction() && !side.conn.execute_batch("COMMIT")) {
      (void)side.conn.execute_batch("ROLLBACK");
    }
    if (idle(side.conn)) idle_sides().give(file_, side.mapped, std::move(side.conn));
  }
}

bool SideReads::sees_snapshot(Side& side) {
  if (side.reading) return true;
  if (side.unsure || side.conn.handle() == nullptr) return false;
  if (const auto& hook = before_side()) hook();
  // A statement that reads the file begins the connection's snapshot.
  side.reading = side.conn.execute_batch("BEGIN DEFERRED") &&
                 side.conn.query_int64("SELECT COUNT(*) FROM sqlite_schema");
  if (side.reading) {
    auto version = data_version(side.conn);
    side.reading = version && *version == side.version;
  }
  if (side.reading) return true;
  side.unsure = true;
  if (side.conn.in_transaction()) (void)side.conn.execute_batch("ROLLBACK");
  return false;
}

sqlite::Connection& SideReads::reading(sqlite::Connection& own) {
  for (Side& side : sides_) {
    if (!side.mapped && sees_snapshot(side)) return side.conn;
  }
  return own;
}

std::vector<sqlite::Connection*> SideReads::mapped_reading() {
  std::vector<sqlite::Connection*> out;
  for (Side& side : sides_) {
    if (side.mapped && sees_snapshot(side)) out.push_back(&side.conn);
  }
  return out;
}

void SideReads::forget() { idle_sides().clear(); }

std::function<void()>& SideReads::before_side() {
  static std::function<void()> hook;
  return hook;
}

namespace {

constexpr std::string_view kNewestSql = "SELECT MAX(time_ms) FROM traffic";
constexpr std::string_view kRowsSql =
    "SELECT flow_id, time_ms, bytes_in, bytes_out FROM traffic\n"
    "WHERE time_ms >= ?1 AND time_ms <= ?2 ORDER BY time_ms";
// The same text as the timeline's own look-up, so both share one statement.
constexpr std::string_view kAppOfFlowSql = "SELECT app_id FROM flows WHERE id = ?1";
constexpr std::string_view kTopRowSql =
    "SELECT rowid, time_ms FROM traffic ORDER BY rowid DESC LIMIT 1";
constexpr std::string_view kTopFlowIdSql = "SELECT MAX(id) FROM flows";
constexpr std::string_view kFlowsMarkSql =
    "SELECT (SELECT MAX(id) FROM flows), (SELECT COUNT(*) FROM flows WHERE id >= ?1 AND id <= ?2)";
// Whether the highest row seen is still there with its time, how many rows
// added after it lie in the stretch (the unary plus keeps the scan on the
// rowids, which are few), and how many rows the stretch holds.
constexpr std::string_view kTrafficCheckSql =
    "SELECT (SELECT time_ms FROM traffic WHERE rowid = ?1),\n"
    " (SELECT COUNT(*) FROM traffic WHERE rowid > ?1 AND +time_ms >= ?2 AND +time_ms <= ?3),\n"
    " (SELECT COUNT(*) FROM traffic WHERE time_ms >= ?2 AND time_ms <= ?3)";
// How many of a JSON list of flows ids have a flows row.
constexpr std::string_view kFlowsThereSql =
    "SELECT COUNT(*) FROM flows WHERE id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kFlowsCheckSql =
    "SELECT (SELECT COUNT(*) FROM flows WHERE id = ?1),"
    " (SELECT COUNT(*) FROM flows WHERE id >= ?2 AND id <= ?3)";

// The first row of a statement bound to `args`, as `T...`; none without rows.
template <typename... T, typename... Args>
std::expected<std::optional<std::tuple<T...>>, Error> first_row(sqlite::Connection& conn,
                                                                std::string_view sql,
                                                                const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if constexpr (sizeof...(Args) > 0) {
    if (auto r = (*stmt)->bind_all(args...); !r) return std::unexpected(std::move(r.error()));
  }
  auto more = (*stmt)->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::tuple<T...>>{};
  auto row = (*stmt)->template row<T...>();
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<std::tuple<T...>>{std::move(*row)};
}

}  // namespace

void KeptRows::clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  kept_ = false;
  flows_.clear();
  apps_.clear();
  app_places_.clear();
  flow_low_ = 0;
  flow_high_ = 0;
  flows_between_ = 0;
  top_flow_.reset();
}

namespace {

// The rows of `rows`, in the order of their `time`, whose time lies in
// [from, to].
template <typename Rows, typename Row = typename Rows::value_type>
std::span<const Row> rows_between(const Rows& rows, std::int64_t Row::*time, std::int64_t from,
                                  std::int64_t to) {
  const auto begin = std::ranges::lower_bound(rows, from, std::less<>{}, time);
  const auto end = std::ranges::upper_bound(begin, rows.end(), to, std::less<>{}, time);
  return {begin, end};
}

constexpr std::int64_t kOneHourMs = 3'600'000;
// Stretches at least this long are read on the side connection (shorter
// ones, as the ends a window moves on by, on the query's own). Traffic
// rows are not: their pages lie in the file in the order of time, so that
// a fault of a mapping maps many of them at once.
constexpr std::int64_t kBesideMinutesMs = kOneHourMs;
constexpr std::int64_t kBesideHoursMs = 12 * kOneHourMs;
constexpr std::int64_t kBesideIds = 4'096;

// The connection to read the stretch [first, last] on: the side connection
// when it is at least `beside_at` long.
sqlite::Connection& for_stretch(sqlite::Connection& own, SideReads* sides, std::int64_t first,
                                std::int64_t last, std::int64_t beside_at) {
  __extension__ using Wide = __int128;
  return static_cast<Wide>(last) - first >= beside_at ? reading_connection(own, sides) : own;
}

// The connections to read the parts of a stretch on: `whole`, the one to
// read it on whole, and the mapping side connections when `in_parts`.
std::vector<sqlite::Connection*> part_connections(sqlite::Connection& whole, SideReads* sides,
                                                  bool in_parts) {
  std::vector<sqlite::Connection*> conns{&whole};
  if (sides != nullptr && in_parts) {
    for (sqlite::Connection* side : sides->mapped_reading()) conns.push_back(side);
  }
  return conns;
}

// The rows of a statement of two columns bound to `args`, as pairs.
template <typename... Args>
std::expected<std::vector<std::pair<std::int64_t, std::int64_t>>, Error> pairs_of(
    sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(args...); !r) return std::unexpected(std::move(r.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    out.emplace_back(std::get<0>(*row), std::get<1>(*row));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// The parts of a stretch, read in order, as one.
template <typename Rows>
Rows concatenated(std::vector<Rows>& parts) {
  Rows out = std::move(parts.front());
  if (parts.size() > 1) {
    std::size_t total = 0;
    for (const Rows& part : parts) total += part.size();
    out.reserve(total);
    for (std::size_t i = 1; i < parts.size(); ++i) out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

// Reads the times [first, last] in parts of whole `step`s, one part on
// each of `conns`, side by side: `read_part(conn, a, b)` reads the times
// [a, b] on `conn`. Gives the parts in the order of time, or the first
// part's error.
template <typename ReadPart>
auto read_in_parts(std::span<sqlite::Connection* const> conns, std::int64_t first,
                   std::int64_t last, std::int64_t step, ReadPart&& read_part)
    -> std::expected<std::vector<typename std::invoke_result_t<
                         ReadPart&, sqlite::Connection&, std::int64_t, std::int64_t>::value_type>,
                     Error> {
  __extension__ using Wide = __int128;
  using Result = std::invoke_result_t<ReadPart&, sqlite::Connection&, std::int64_t, std::int64_t>;
  const auto count = static_cast<Wide>(std::max<std::size_t>(conns.size(), 1));
  const Wide steps = (static_cast<Wide>(last) - first) / step + 1;
  const Wide each = (steps + count - 1) / count * step;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (Wide a = first; a <= last && static_cast<Wide>(ranges.size()) < count; a += each) {
    ranges.emplace_back(static_cast<std::int64_t>(a),
                        static_cast<std::int64_t>(std::min<Wide>(last, a + each - step)));
  }
  if (ranges.empty()) ranges.emplace_back(first, last);
  std::vector<std::optional<Result>> results(ranges.size());
  auto read_at = [&](std::size_t i) {
    results[i].emplace(read_part(*conns[i], ranges[i].first, ranges[i].second));
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      try {
        threads.emplace_back(read_at, i);
      } catch (const std::system_error&) {
        // No thread to be had: the parts left are read here, below.
        break;
      }
    }
    read_at(0);
  }
  std::vector<typename Result::value_type> out;
  out.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!results[i]) read_at(i);
    if (!*results[i]) return std::unexpected(std::move(results[i]->error()));
    out.push_back(std::move(**results[i]));
  }
  return out;
}

}  // namespace

std::span<const KeptRows::Row> KeptRows::rows(std::int64_t from, std::int64_t to) const {
  return rows_between(rows_, &Row::time_ms, from, to);
}

struct KeptRows::Part {
  Rows rows;
  // The number of programs kept when the part was read: a row's place
  // from `base` on is that of apps[place - base], a program not kept then.
  std::size_t base = 0;
  std::vector<std::int64_t> apps;
  std::unordered_map<std::int64_t, std::uint32_t> app_places;
  // Each flow looked up that was not kept: its program's place, kNoApp
  // when it has no row.
  std::unordered_map<std::int64_t, std::uint32_t> flows;
};

std::expected<KeptRows::Part, Error> KeptRows::read_part(sqlite::Connection& conn,
                                                         std::int64_t from, std::int64_t to) const {
  Part part;
  part.base = apps_.size();
  auto place_of = [&](std::int64_t flow) -> std::expected<std::uint32_t, Error> {
    if (const auto kept = flows_.find(flow); kept != flows_.end()) return kept->second;
    if (const auto found = part.flows.find(flow); found != part.flows.end()) return found->second;
    auto row = first_row<std::int64_t>(conn, kAppOfFlowSql, flow);
    if (!row) return std::unexpected(std::move(row.error()));
    std::uint32_t place = kNoApp;
    if (*row) {
      const std::int64_t app = std::get<0>(**row);
      if (const auto kept = app_places_.find(app); kept != app_places_.end()) {
        place = kept->second;
      } else {
        auto [it, fresh] = part.app_places.try_emplace(
            app, static_cast<std::uint32_t>(part.base + part.apps.size()));
        if (fresh) part.apps.push_back(app);
        place = it->second;
      }
    }
    part.flows.emplace(flow, place);
    return place;
  };
  auto stmt = conn.cached(kRowsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(from, to); !r) return std::unexpected(std::move(r.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [flow, time, in, out_bytes] = *row;
    auto app = place_of(flow);
    if (!app) return std::unexpected(std::move(app.error()));
    part.rows.push_back(Row{.time_ms = time, .bytes_in = in, .bytes_out = out_bytes, .app = *app});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return part;
}

KeptRows::Rows KeptRows::take(Part& part) {
  std::vector<std::uint32_t> places(part.apps.size());
  for (std::size_t i = 0; i < part.apps.size(); ++i) {
    auto [it, fresh] =
        app_places_.try_emplace(part.apps[i], static_cast<std::uint32_t>(apps_.size()));
    if (fresh) apps_.push_back(part.apps[i]);
    places[i] = it->second;
  }
  auto place_of = [&](std::uint32_t place) {
    return place == kNoApp || place < part.base ? place : places[place - part.base];
  };
  if (!places.empty()) {
    for (Row& r : part.rows) r.app = place_of(r.app);
  }
  for (const auto& [flow, place] : part.flows) {
    if (!flows_.emplace(flow, place_of(place)).second) continue;
    if (flows_.size() == 1) {
      flow_low_ = flow;
      flow_high_ = flow;
    } else {
      flow_low_ = std::min(flow_low_, flow);
      flow_high_ = std::max(flow_high_, flow);
    }
  }
  return std::move(part.rows);
}

std::expected<KeptRows::Rows, Error> KeptRows::read(sqlite::Connection& conn, std::int64_t from,
                                                    std::int64_t to, SideReads* sides) {
  // Traffic rows are not read on a copying side connection (see
  // kBesideMinutesMs).
  const auto conns = part_connections(conn, sides, to - from >= kInPartsMs);
  auto parts = read_in_parts(conns, from, to, 1, [&](sqlite::Connection& c, std::int64_t a,
                                                     std::int64_t b) { return read_part(c, a, b); });
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::vector<Rows> rows;
  rows.reserve(parts->size());
  for (Part& part : *parts) rows.push_back(take(part));
  return concatenated(rows);
}

std::expected<void, Error> KeptRows::mark(sqlite::Connection& conn) {
  auto top = first_row<std::int64_t, std::int64_t>(conn, kTopRowSql);
  if (!top) return std::unexpected(std::move(top.error()));
  // cover() keeps nothing of an empty table, so there is a highest row.
  if (*top) std::tie(top_rowid_, top_time_) = **top;
  auto flows = first_row<std::optional<std::int64_t>, std::int64_t>(
      conn, kFlowsMarkSql, flows_.empty() ? 1 : flow_low_, flows_.empty() ? 0 : flow_high_);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (*flows) std::tie(top_flow_, flows_between_) = **flows;
  return {};
}

std::expected<bool, Error> KeptRows::still_valid(sqlite::Connection& conn) {
  auto traffic = first_row<std::optional<std::int64_t>, std::int64_t, std::int64_t>(
      conn, kTrafficCheckSql, top_rowid_, first_, last_);
  if (!traffic) return std::unexpected(std::move(traffic.error()));
  if (!*traffic) return false;
  const auto& [top_time, added, held] = **traffic;
  if (top_time != top_time_ || added != 0 || std::cmp_not_equal(held, rows_.size())) return false;
  auto flows = first_row<std::int64_t, std::int64_t>(
      conn, kFlowsCheckSql, top_flow_, flows_.empty() ? 1 : flow_low_, flows_.empty() ? 0 : flow_high_);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (!*flows) return false;
  const auto& [top_flow_there, between] = **flows;
  if (top_flow_there != (top_flow_ ? 1 : 0)) return false;
  if (between == flows_between_) return true;
  // Flows were added or removed among those looked up, or between them
  // (pruned flows older than a long one kept): the rows still hold when
  // each flow looked up is as it was.
  std::string there = "[";
  std::string missing = "[";
  std::int64_t there_count = 0;
  for (const auto& [flow, place] : flows_) {
    std::string& list = place == kNoApp ? missing : there;
    if (list.size() > 1) list += ',';
    list += std::to_string(flow);
    if (place != kNoApp) ++there_count;
  }
  there += ']';
  missing += ']';
  auto found = first_row<std::int64_t>(conn, kFlowsThereSql, there);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || std::get<0>(**found) != there_count) return false;
  auto appeared = first_row<std::int64_t>(conn, kFlowsThereSql, missing);
  if (!appeared) return std::unexpected(std::move(appeared.error()));
  return *appeared && std::get<0>(**appeared) == 0;
}

namespace {

// Brings a kept stretch of rows in time order, `rows` of the times [first,
// last] (kept when `kept`), to a window from `from` to `to` whose rows are
// settled up to `settled`: a stretch that neither meets nor overlaps the
// window is read anew (after `clear`); one that does loses the rows before
// `from`, holds at most `max_span` and reads what it lacks at either end.
// `read(a, b)` gives the rows of the times a to b in order, or none to give
// up (the stretch is then cleared); `slice(a, b)` the kept rows of a to b;
// `step` is the distance between neighbouring times. Gives whether any rows
// were read, or none when it gave up.
template <typename Rows, typename Read, typename Slice, typename Clear>
std::expected<std::optional<bool>, Error> move_stretch(Rows& rows, bool& kept, std::int64_t& first,
                                                       std::int64_t& last, std::int64_t from,
                                                       std::int64_t to, std::int64_t settled,
                                                       std::int64_t step, std::int64_t max_span,
                                                       Read&& read, Slice&& slice, Clear&& clear) {
  __extension__ using Wide = __int128;
  if (!kept || to < first || static_cast<Wide>(from) > static_cast<Wide>(last) + step) {
    clear();
    auto fresh = read(from, settled);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (!*fresh) return std::optional<bool>{};
    rows = std::move(**fresh);
    first = from;
    last = settled;
    kept = true;
    return std::optional<bool>{true};
  }
  bool read_any = false;
  // Reads the rows from `a` to `b` in at the front or the end; false when
  // there were none to be had and the kept rows are let go.
  auto read_in = [&](std::int64_t a, std::int64_t b, bool front) -> std::expected<bool, Error> {
    auto more = read(a, b);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      clear();
      return false;
    }
    rows.insert(front ? rows.begin() : rows.end(), (*more)->begin(), (*more)->end());
    read_any = true;
    return true;
  };
  if (from < first) {
    auto earlier = read_in(from, first - step, true);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    if (!*earlier) return std::optional<bool>{};
  } else if (from > first) {
    const auto keep = slice(from, last);
    rows.erase(rows.begin(), rows.begin() + (keep.data() - rows.data()));
  }
  first = from;
  if (static_cast<Wide>(last) - first > max_span) {
    last = first + max_span;
    rows.resize(slice(first, last).size());
  }
  if (last < settled) {
    auto later = read_in(last + step, settled, false);
    if (!later) return std::unexpected(std::move(later.error()));
    if (!*later) return std::optional<bool>{};
    last = settled;
  }
  return std::optional<bool>{read_any};
}

// The end of the settled part of the times from `from` to `to`: `to`, or
// KeptRows::kSettleMs before the newest time `newest_sql` gives, whichever
// is earlier; none when that is before `from`, or when there is no newest
// time (after `clear`).
template <typename Clear>
std::expected<std::optional<std::int64_t>, Error> settled_until(sqlite::Connection& conn,
                                                                std::string_view newest_sql,
                                                                std::int64_t from, std::int64_t to,
                                                                Clear&& clear) {
  __extension__ using Wide = __int128;
  auto newest = first_row<std::optional<std::int64_t>>(conn, newest_sql);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (!*newest || !std::get<0>(**newest)) {
    clear();
    return std::optional<std::int64_t>{};
  }
  const Wide settled =
      std::min<Wide>(to, static_cast<Wide>(*std::get<0>(**newest)) - KeptRows::kSettleMs);
  if (settled < from) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{static_cast<std::int64_t>(settled)};
}

// `read` as move_stretch takes it, of a reader that never gives up.
template <typename Read>
auto never_giving_up(Read&& read) {
  return [read = std::forward<Read>(read)](std::int64_t a, std::int64_t b) {
    auto rows = read(a, b);
    using Rows = std::remove_cvref_t<decltype(*rows)>;
    using Out = std::expected<std::optional<Rows>, Error>;
    if (!rows) return Out(std::unexpected(std::move(rows.error())));
    return Out(std::optional<Rows>(std::move(*rows)));
  };
}

}  // namespace

std::expected<std::optional<std::int64_t>, Error> KeptRows::cover(sqlite::Connection& conn,
                                                                  std::int64_t from,
                                                                  std::int64_t to,
                                                                  SideReads* sides) {
  __extension__ using Wide = __int128;
  if (to < from || static_cast<Wide>(to) - from > kMaxSpanMs) return std::optional<std::int64_t>{};
  if (kept_) {
    auto valid = still_valid(conn);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) clear();
  }
  auto until = settled_until(conn, kNewestSql, from, to, [&] { clear(); });
  if (!until) return std::unexpected(std::move(until.error()));
  if (!*until) return std::optional<std::int64_t>{};
  const std::int64_t settled = **until;

  auto moved = move_stretch(
      rows_, kept_, first_, last_, from, to, settled, 1, kMaxSpanMs,
      never_giving_up([&](std::int64_t a, std::int64_t b) { return read(conn, a, b, sides); }),
      [&](std::int64_t a, std::int64_t b) { return rows(a, b); }, [&] { clear(); });
  if (!moved) return std::unexpected(std::move(moved.error()));
  // The flows looked up for rows no longer kept are still checked; start
  // afresh once they far outnumber the rows.
  if (flows_.size() > rows_.size() + 100'000) {
    clear();
    return cover(conn, from, to, sides);
  }
  if (auto r = mark(conn); !r) return std::unexpected(std::move(r.error()));
  return std::optional<std::int64_t>{std::min(last_, to)};
}

namespace {

constexpr std::string_view kMinuteRowsSql =
    "SELECT flow_id, minute_ms, bytes_in, bytes_out FROM traffic_minutely\n"
    "WHERE minute_ms >= ?1 AND minute_ms <= ?2 ORDER BY minute_ms";
// The flows of a range of ids: one scan of the table, where looking each
// flow of the minute rows up (two or three rows each) costs several times
// as much.
constexpr std::string_view kFlowRangeSql =
    "SELECT id, app_id FROM flows WHERE id >= ?1 AND id <= ?2";
// The minutes of the traffic rows added after the highest row seen that lie
// in the stretch (the unary plus keeps the scan on the rowids, which are few).
constexpr std::string_view kAddedMinutesSql =
    "SELECT DISTINCT time_ms - time_ms % 60000 FROM traffic\n"
    "WHERE rowid > ?1 AND +time_ms >= ?2 AND +time_ms < ?3";
constexpr std::string_view kTopTimeSql = "SELECT time_ms FROM traffic WHERE rowid = ?1";
// The primes the sums of the minute rows' bytes are taken modulo.
constexpr std::int64_t kInPrime = 4'294'967'291;
constexpr std::int64_t kOutPrime = 4'294'967'279;
constexpr std::string_view kMinuteSumsSql =
    "SELECT COUNT(*), COALESCE(SUM(bytes_in % 4294967291), 0),"
    " COALESCE(SUM(bytes_out % 4294967279), 0)\n"
    "FROM traffic_minutely WHERE minute_ms >= ?1 AND minute_ms <= ?2";

}  // namespace

std::size_t KeptRows::bytes() const {
  return bytes_of(rows_) + bytes_of_map(flows_) + bytes_of(apps_) + bytes_of_map(app_places_);
}

std::size_t KeptMinutes::bytes() const {
  return bytes_of(rows_) + bytes_of(flow_places_) + bytes_of(flow_named_) + bytes_of(apps_) +
         bytes_of_map(app_places_);
}

std::size_t KeptStarts::bytes() const {
  return bytes_of(starts_) + bytes_of(apps_) + bytes_of_map(app_places_);
}

std::size_t KeptHours::bytes() const { return bytes_of(hours_); }

namespace {

struct KeptMemo {
  FileId file;
  std::uint64_t owner = 0;
  std::unique_ptr<TimelineMemo> memo;
};

class Memos {
 public:
  std::unique_ptr<TimelineMemo> take(const FileId& file, std::uint64_t owner) {
    const std::lock_guard lock(mutex_);
    auto kept = memos_.take([&](const KeptMemo& k) { return k.owner == owner && k.file == file; });
    return kept ? std::move(kept->memo) : std::make_unique<TimelineMemo>();
  }

  void give(const FileId& file, std::uint64_t owner, std::unique_ptr<TimelineMemo> memo) {
    // Measured outside the lock: the memo is still the caller's alone.
    const std::size_t bytes = memo->bytes();
    const std::lock_guard lock(mutex_);
    memos_.keep(KeptMemo{file, owner, std::move(memo)}, bytes, [&](const KeptMemo& k) {
      return !(k.file == file) || k.owner == owner;
    });
  }

  std::size_t bytes() {
    const std::lock_guard lock(mutex_);
    return memos_.bytes();
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    memos_.clear();
  }

 private:
  std::mutex mutex_;
  RecentCache<KeptMemo> memos_{TimelineMemos::kKeptBytes};
};

Memos& memos() {
  static Memos m;
  return m;
}

}  // namespace

std::unique_ptr<TimelineMemo> TimelineMemos::take(const FileId& file, std::uint64_t owner) {
  return memos().take(file, owner);
}

void TimelineMemos::give(const FileId& file, std::uint64_t owner, std::unique_ptr<TimelineMemo> memo) {
  if (memo) memos().give(file, owner, std::move(memo));
}

std::size_t TimelineMemos::kept_bytes() { return memos().bytes(); }

void TimelineMemos::forget() { memos().clear(); }

void KeptMinutes::clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  kept_ = false;
  flow_places_.clear();
  flow_places_.shrink_to_fit();
  flow_named_.clear();
  flow_named_.shrink_to_fit();
  flow_base_ = 0;
  flows_read_ = false;
  apps_.clear();
  app_places_.clear();
  flows_between_ = 0;
  top_flow_.reset();
}

std::span<const KeptMinutes::Row> KeptMinutes::rows(std::int64_t first, std::int64_t last) const {
  return rows_between(rows_, &Row::minute_ms, first, last);
}

std::expected<std::vector<std::uint32_t>, Error> KeptMinutes::read_flows(sqlite::Connection& conn,
                                                                         std::int64_t low,
                                                                         std::int64_t high,
                                                                         SideReads* sides) {
  const auto conns = part_connections(for_stretch(conn, sides, low, high, kBesideIds), sides,
                                      high - low >= kFlowsInParts);
  auto parts = read_in_parts(conns, low, high, 1, [](sqlite::Connection& c, std::int64_t a, std::int64_t b) {
    return pairs_of(c, kFlowRangeSql, a, b);
  });
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::vector<std::uint32_t> places(static_cast<std::size_t>(high - low + 1), kNoApp);
  for (const auto& part : *parts) {
    for (const auto& [id, app] : part) {
      auto [it, fresh] = app_places_.try_emplace(app, static_cast<std::uint32_t>(apps_.size()));
      if (fresh) apps_.push_back(app);
      places[static_cast<std::size_t>(id - low)] = it->second;
    }
  }
  return places;
}

std::expected<bool, Error> KeptMinutes::cover_flows(sqlite::Connection& conn, std::int64_t low,
                                                    std::int64_t high, SideReads* sides) {
  __extension__ using Wide = __int128;
  const std::int64_t end = flow_base_ + static_cast<std::int64_t>(flow_places_.size());
  if (!flow_places_.empty()) {
    low = std::min(low, flow_base_);
    high = std::max(high, end - 1);
  }
  if (static_cast<Wide>(high) - low >= kMaxFlowRange) return false;
  if (low >= flow_base_ && high < end && !flow_places_.empty()) return true;
  flows_read_ = true;
  if (flow_places_.empty()) {
    auto places = read_flows(conn, low, high, sides);
    if (!places) return std::unexpected(std::move(places.error()));
    flow_places_ = std::move(*places);
    flow_named_.assign(flow_places_.size(), 0);
    flow_base_ = low;
    return true;
  }
  if (low < flow_base_) {
    auto earlier = read_flows(conn, low, flow_base_ - 1, sides);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    flow_places_.insert(flow_places_.begin(), earlier->begin(), earlier->end());
    flow_named_.insert(flow_named_.begin(), earlier->size(), 0);
    flow_base_ = low;
  }
  if (high >= end) {
    auto later = read_flows(conn, end, high, sides);
    if (!later) return std::unexpected(std::move(later.error()));
    flow_places_.insert(flow_places_.end(), later->begin(), later->end());
    flow_named_.insert(flow_named_.end(), later->size(), 0);
  }
  return true;
}

namespace {

// The minute rows of the minutes [first, last] on `conn`, in the order of
// minutes.
std::expected<KeptMinutes::Rows, Error> minute_rows(sqlite::Connection& conn, std::int64_t first,
                                                    std::int64_t last) {
  KeptMinutes::Rows out;
  auto stmt = conn.cached(kMinuteRowsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(first, last); !r) return std::unexpected(std::move(r.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [flow, minute, in, out_bytes] = *row;
    out.push_back(KeptMinutes::Row{.minute_ms = minute, .bytes_in = in, .bytes_out = out_bytes, .flow = flow});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

}  // namespace

std::expected<std::optional<KeptMinutes::Rows>, Error> KeptMinutes::read(sqlite::Connection& conn,
                                                                         std::int64_t first,
                                                                         std::int64_t last,
                                                                         SideReads* sides) {
  // A long stretch in parts, the first on a copying side connection (or
  // this one) and the others on mapping ones.
  const auto conns = part_connections(for_stretch(conn, sides, first, last, kBesideMinutesMs),
                                      sides, last - first >= kInPartsMs);
  auto parts = read_in_parts(conns, first, last, kMinuteMs, minute_rows);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Rows out = concatenated(*parts);
  if (out.empty()) return std::optional<Rows>{std::move(out)};
  const auto [low, high] = std::ranges::minmax(out | std::views::transform(&Row::flow));
  auto covered = cover_flows(conn, low, high, sides);
  if (!covered) return std::unexpected(std::move(covered.error()));
  if (!*covered) return std::optional<Rows>{};
  for (const Row& r : out) flow_named_[static_cast<std::size_t>(r.flow - flow_base_)] = 1;
  return std::optional<Rows>{std::move(out)};
}

std::expected<bool, Error> KeptMinutes::read_again(sqlite::Connection& conn, std::int64_t minute) {
  auto read_rows = read(conn, minute, minute, nullptr);
  if (!read_rows) return std::unexpected(std::move(read_rows.error()));
  if (!*read_rows) return false;
  const auto& fresh = *read_rows;
  const auto old = rows(minute, minute);
  const auto at = rows_.begin() + (old.data() - rows_.data());
  const auto end = at + static_cast<std::ptrdiff_t>(old.size());
  const auto place = rows_.erase(at, end);
  rows_.insert(place, fresh->begin(), fresh->end());
  return true;
}

KeptMinutes::Sums KeptMinutes::kept_sums() const {
  Sums out{.rows = static_cast<std::int64_t>(rows_.size())};
  for (const Row& r : rows_) {
    out.bytes_in += r.bytes_in % kInPrime;
    out.bytes_out += r.bytes_out % kOutPrime;
  }
  return out;
}

std::expected<void, Error> KeptMinutes::mark(sqlite::Connection& conn) {
  auto top = first_row<std::int64_t, std::int64_t>(conn, kTopRowSql);
  if (!top) return std::unexpected(std::move(top.error()));
  // cover() keeps nothing of an empty table, so there is a highest row.
  if (*top) std::tie(top_rowid_, top_time_) = **top;
  // The count of the flows' range stands while nothing was read.
  if (!flows_read_) return {};
  flows_read_ = false;
  auto flows = first_row<std::optional<std::int64_t>>(conn, kTopFlowIdSql);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (*flows) top_flow_ = std::get<0>(**flows);
  // Each id of the range that has a row is known, in this snapshot: the
  // flows read now are of it, and the others stand as the count the range
  // had when they were read is still its count.
  flows_between_ = static_cast<std::int64_t>(flow_places_.size()) - std::ranges::count(flow_places_, kNoApp);
  return {};
}

std::expected<bool, Error> KeptMinutes::flows_unchanged(sqlite::Connection& conn) {
  if (flow_places_.empty()) return true;
  const std::int64_t last = flow_base_ + static_cast<std::int64_t>(flow_places_.size()) - 1;
  auto flows = first_row<std::int64_t, std::int64_t>(conn, kFlowsCheckSql, top_flow_, flow_base_, last);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (!*flows) return false;
  const auto& [top_flow_there, between] = **flows;
  if (top_flow_there != (top_flow_ ? 1 : 0)) return false;
  if (between == flows_between_) return true;
  // Flows came or went in the range: the rows still hold when each flow
  // they name is as it was.
  auto now = read_flows(conn, flow_base_, last, nullptr);
  if (!now) return std::unexpected(std::move(now.error()));
  for (std::size_t i = 0; i < flow_places_.size(); ++i) {
    if (flow_named_[i] && (*now)[i] != flow_places_[i]) return false;
  }
  flow_places_ = std::move(*now);
  flows_read_ = true;
  return true;
}

std::expected<bool, Error> KeptMinutes::still_valid(sqlite::Connection& conn) {
  auto top = first_row<std::int64_t>(conn, kTopTimeSql, top_rowid_);
  if (!top) return std::unexpected(std::move(top.error()));
  if (!*top || std::get<0>(**top) != top_time_) return false;
  // Against the flows as they were marked, before the minutes read again
  // below look up flows of their own.
  auto flows = flows_unchanged(conn);
  if (!flows || !*flows) return flows;
  std::vector<std::int64_t> added;
  {
    auto stmt = conn.cached(kAddedMinutesSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = (*stmt)->bind_all(top_rowid_, first_, last_ + kMinuteMs); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto minute = (*stmt)->get<std::int64_t>(0);
      if (!minute) return std::unexpected(std::move(minute.error()));
      added.push_back(*minute);
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  for (const std::int64_t minute : added) {
    auto again = read_again(conn, minute);
    if (!again || !*again) return again;
  }
  auto sums = first_row<std::int64_t, std::int64_t, std::int64_t>(conn, kMinuteSumsSql, first_, last_);
  if (!sums) return std::unexpected(std::move(sums.error()));
  if (!*sums) return false;
  const auto& [count, in, out] = **sums;
  return Sums{count, in, out} == kept_sums();
}

std::expected<std::optional<std::int64_t>, Error> KeptMinutes::cover(sqlite::Connection& conn,
                                                                     std::int64_t first,
                                                                     std::int64_t last,
                                                                     SideReads* sides) {
  __extension__ using Wide = __int128;
  if (last < first || first < 0 || first % kMinuteMs != 0 || last % kMinuteMs != 0 ||
      static_cast<Wide>(last) - first > kMaxSpanMs) {
    return std::optional<std::int64_t>{};
  }
  if (kept_) {
    // The checks scan what is kept, on the side connection when there is
    // one: this connection may never have read those pages.
    auto valid = still_valid(reading_connection(conn, sides));
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) clear();
  }
  auto newest = first_row<std::optional<std::int64_t>>(conn, kNewestSql);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (!*newest || !std::get<0>(**newest)) {
    clear();
    return std::optional<std::int64_t>{};
  }
  // The last minute wholly at or before the settled time.
  const Wide settled_time = static_cast<Wide>(*std::get<0>(**newest)) - KeptRows::kSettleMs;
  Wide settled_minute = (settled_time + 1) / kMinuteMs * kMinuteMs - kMinuteMs;
  if (settled_time + 1 < 0) settled_minute = -kMinuteMs;
  const Wide settled_wide = std::min<Wide>(last, settled_minute);
  if (settled_wide < first) return std::optional<std::int64_t>{};
  const auto settled = static_cast<std::int64_t>(settled_wide);

  auto moved = move_stretch(
      rows_, kept_, first_, last_, first, last, settled, kMinuteMs, kMaxSpanMs,
      [&](std::int64_t a, std::int64_t b) { return read(conn, a, b, sides); },
      [&](std::int64_t a, std::int64_t b) { return rows(a, b); }, [&] { clear(); });
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return std::optional<std::int64_t>{};
  if (auto r = mark(conn); !r) return std::unexpected(std::move(r.error()));
  return std::optional<std::int64_t>{std::min(last_, last)};
}

namespace {

// The ids of the flows started in a stretch lie close together (a flow's
// row is added when it is first seen, about when it starts): their rows are
// read in one scan of that range of ids, instead of looked up one by one
// from the index of starts, each on a page of its own. The unary plus keeps
// the scan on the ids.
constexpr std::string_view kStartIdsSql =
    "SELECT MIN(id), MAX(id) FROM flows WHERE started_ms >= ?1 AND started_ms <= ?2";
constexpr std::string_view kStartsSql =
    "SELECT started_ms, app_id FROM flows\n"
    "WHERE id >= ?1 AND id <= ?2 AND +started_ms >= ?3 AND +started_ms <= ?4";
constexpr std::string_view kNewestStartSql = "SELECT MAX(started_ms) FROM flows";
constexpr std::string_view kTopFlowSql = "SELECT id, started_ms FROM flows ORDER BY id DESC LIMIT 1";
// Whether the highest flow seen is still there with its start, how many
// flows added after it started in the stretch, and how many flows did.
constexpr std::string_view kStartsCheckSql =
    "SELECT (SELECT started_ms FROM flows WHERE id = ?1),\n"
    " (SELECT COUNT(*) FROM flows WHERE id > ?1 AND +started_ms >= ?2 AND +started_ms <= ?3),\n"
    " (SELECT COUNT(*) FROM flows WHERE started_ms >= ?2 AND started_ms <= ?3)";

}  // namespace

void KeptStarts::clear() {
  starts_.clear();
  starts_.shrink_to_fit();
  kept_ = false;
  top_id_.reset();
  apps_.clear();
  app_places_.clear();
}

std::span<const KeptStarts::Start> KeptStarts::starts(std::int64_t from, std::int64_t to) const {
  return rows_between(starts_, &Start::started_ms, from, to);
}

std::expected<KeptStarts::Starts, Error> KeptStarts::read(sqlite::Connection& conn,
                                                          std::int64_t from, std::int64_t to,
                                                          SideReads* sides) {
  sqlite::Connection& c = for_stretch(conn, sides, from, to, kBesideMinutesMs);
  Starts out;
  auto ids = first_row<std::optional<std::int64_t>, std::optional<std::int64_t>>(c, kStartIdsSql, from, to);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (!*ids || !std::get<0>(**ids)) return out;
  const std::int64_t low = *std::get<0>(**ids);
  const std::int64_t high = *std::get<1>(**ids);
  const auto conns = part_connections(c, sides, high - low >= KeptMinutes::kFlowsInParts);
  auto parts = read_in_parts(conns, low, high, 1, [&](sqlite::Connection& part, std::int64_t a, std::int64_t b) {
    return pairs_of(part, kStartsSql, a, b, from, to);
  });
  if (!parts) return std::unexpected(std::move(parts.error()));
  for (const auto& part : *parts) {
    for (const auto& [started, app] : part) {
      auto [it, fresh] = app_places_.try_emplace(app, static_cast<std::uint32_t>(apps_.size()));
      if (fresh) apps_.push_back(app);
      out.push_back(Start{.started_ms = started, .app = it->second});
    }
  }
  // By start, and by id among equal starts, as the index has them.
  std::ranges::stable_sort(out, {}, &Start::started_ms);
  return out;
}

std::expected<void, Error> KeptStarts::mark(sqlite::Connection& conn) {
  auto top = first_row<std::int64_t, std::int64_t>(conn, kTopFlowSql);
  if (!top) return std::unexpected(std::move(top.error()));
  top_id_.reset();
  if (*top) {
    top_id_ = std::get<0>(**top);
    top_started_ = std::get<1>(**top);
  }
  return {};
}

std::expected<bool, Error> KeptStarts::still_valid(sqlite::Connection& conn) {
  auto check = first_row<std::optional<std::int64_t>, std::int64_t, std::int64_t>(
      conn, kStartsCheckSql, top_id_, first_, last_);
  if (!check) return std::unexpected(std::move(check.error()));
  if (!*check) return false;
  const auto& [top_started, added, held] = **check;
  const bool top_ok = top_id_ ? top_started == top_started_ : !top_started;
  return top_ok && added == 0 && std::cmp_equal(held, starts_.size());
}

std::expected<std::optional<std::int64_t>, Error> KeptStarts::cover(sqlite::Connection& conn,
                                                                    std::int64_t from,
                                                                    std::int64_t to,
                                                                    SideReads* sides) {
  __extension__ using Wide = __int128;
  if (to < from || static_cast<Wide>(to) - from > kMaxSpanMs) return std::optional<std::int64_t>{};
  if (kept_) {
    // The checks scan what is kept, on the side connection when there is
    // one: this connection may never have read those pages.
    auto valid = still_valid(reading_connection(conn, sides));
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) clear();
  }
  // Flows that start this close to the newest one may still come.
  auto until = settled_until(conn, kNewestStartSql, from, to, [&] { clear(); });
  if (!until) return std::unexpected(std::move(until.error()));
  if (!*until) return std::optional<std::int64_t>{};
  const std::int64_t settled = **until;
  auto moved = move_stretch(
      starts_, kept_, first_, last_, from, to, settled, 1, kMaxSpanMs,
      never_giving_up([&](std::int64_t a, std::int64_t b) { return read(conn, a, b, sides); }),
      [&](std::int64_t a, std::int64_t b) { return starts(a, b); }, [&] { clear(); });
  if (!moved) return std::unexpected(std::move(moved.error()));
  const bool changed = **moved;
  if (changed) {
    if (auto r = mark(conn); !r) return std::unexpected(std::move(r.error()));
  }
  return std::optional<std::int64_t>{std::min(last_, to)};
}

namespace {

// In the order of the index of the hours' spans, which holds every column
// read (a file without it sorts them).
constexpr std::string_view kHoursSql =
    "SELECT hour_ms, app_id, flows, bytes_in, bytes_out FROM traffic_hourly\n"
    "WHERE hour_ms >= ?1 AND hour_ms < ?2 ORDER BY hour_ms, app_id";
// The same sums added up by SQLite, which returns a row per hour and
// program instead of every row: it sums in the same order, so where no sum
// overflows (SUM then fails) they are the same.
constexpr std::string_view kHourSumsSql =
    "SELECT hour_ms, app_id, SUM(flows), SUM(bytes_in), SUM(bytes_out) FROM traffic_hourly\n"
    "WHERE hour_ms >= ?1 AND hour_ms < ?2 GROUP BY hour_ms, app_id ORDER BY hour_ms, app_id";
constexpr std::string_view kHoursMarkSql =
    "SELECT (SELECT MAX(rowid) FROM traffic_hourly), (SELECT COUNT(*) FROM traffic_hourly)";
// Whether the highest row seen is still there, how many rows added after it
// lie in the hours kept, how many were added, and how many rows there are.
constexpr std::string_view kHoursCheckSql =
    "SELECT (SELECT COUNT(*) FROM traffic_hourly WHERE rowid = ?1),\n"
    " (SELECT COUNT(*) FROM traffic_hourly WHERE rowid > ?1 AND +hour_ms >= ?2 AND +hour_ms < ?3),\n"
    " (SELECT COUNT(*) FROM traffic_hourly WHERE rowid > ?1),\n"
    " (SELECT COUNT(*) FROM traffic_hourly)";

}  // namespace

void KeptHours::clear() {
  hours_.clear();
  hours_.shrink_to_fit();
  kept_ = false;
}

std::span<const KeptHours::Hour> KeptHours::hours(std::int64_t first, std::int64_t last) const {
  return rows_between(hours_, &Hour::hour_ms, first, last);
}

namespace {

// The sums per hour and program of the hourly rows of the hours [first,
// until), by hour and program.
std::expected<KeptHours::Hours, Error> hour_sums(sqlite::Connection& conn, std::int64_t first,
                                                 std::int64_t until) {
  using Hour = KeptHours::Hour;
  using Hours = KeptHours::Hours;
  Hours out;
  {
    auto stmt = conn.cached(kHourSumsSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = (*stmt)->bind_all(first, until); !r) return std::unexpected(std::move(r.error()));
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [hour, app, flows, in, out_bytes] = *row;
      out.push_back(Hour{.hour_ms = hour, .app_id = app, .flows = flows, .bytes_in = in, .bytes_out = out_bytes});
      return {};
    });
    if (rows) return out;
    // A sum that overflows: the rows are added up here, held at the ends.
    out.clear();
  }
  // The rows come by hour and program, so each hour's sums per program are
  // those of a run of rows.
  auto stmt = conn.cached(kHoursSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(first, until); !r) return std::unexpected(std::move(r.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [hour, app, flows, in, out_bytes] = *row;
    if (out.empty() || out.back().hour_ms != hour || out.back().app_id != app) {
      out.push_back(Hour{.hour_ms = hour, .app_id = app});
    }
    Hour& h = out.back();
    h.flows = saturating_add(h.flows, flows);
    h.bytes_in = saturating_add(h.bytes_in, in);
    h.bytes_out = saturating_add(h.bytes_out, out_bytes);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

}  // namespace

std::expected<KeptHours::Hours, Error> KeptHours::read(sqlite::Connection& conn, std::int64_t first,
                                                       std::int64_t until, SideReads* sides) {
  return hour_sums(for_stretch(conn, sides, first, until, kBesideHoursMs), first, until);
}

std::expected<void, Error> KeptHours::mark(sqlite::Connection& conn, SideReads* sides) {
  // After a long read, counted on the connection that read it: the pages
  // of the table's smallest index are read once there, where this one
  // would map each.
  auto marks = first_row<std::optional<std::int64_t>, std::int64_t>(reading_connection(conn, sides),
                                                                   kHoursMarkSql);
  if (!marks) return std::unexpected(std::move(marks.error()));
  if (*marks) {
    top_rowid_ = std::get<0>(**marks).value_or(0);
    count_ = std::get<1>(**marks);
  }
  return {};
}

std::expected<bool, Error> KeptHours::still_valid(sqlite::Connection& conn, std::int64_t watermark) {
  if (watermark < until_) return false;
  auto check = first_row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
      conn, kHoursCheckSql, top_rowid_, first_, until_);
  if (!check) return std::unexpected(std::move(check.error()));
  if (!*check) return false;
  const auto& [top_there, added_inside, added, count] = **check;
  // An empty table had no highest row.
  const bool top_ok = count_ == 0 ? true : top_there == 1;
  return top_ok && added_inside == 0 && count == count_ + added;
}

std::expected<bool, Error> KeptHours::cover(sqlite::Connection& conn, std::int64_t first,
                                            std::int64_t watermark, SideReads* sides) {
  if (kept_) {
    auto valid = still_valid(reading_connection(conn, sides), watermark);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) clear();
  }
  // No hour of the window lies before the watermark.
  if (watermark <= first) return true;
  // Whether a long stretch was read (on the side connection, if any).
  bool long_read = false;
  auto add = [&](std::int64_t from, std::int64_t until) -> std::expected<void, Error> {
    long_read = long_read || until - from >= kBesideHoursMs;
    auto more = read(conn, from, until, sides);
    if (!more) return std::unexpected(std::move(more.error()));
    hours_.insert(from < first_ ? hours_.begin() : hours_.end(), more->begin(), more->end());
    return {};
  };
  if (!kept_) {
    first_ = first;
    until_ = first;
    kept_ = true;
  }
  if (first < first_) {
    if (auto r = add(first, first_); !r) return std::unexpected(std::move(r.error()));
    first_ = first;
  }
  if (until_ < watermark) {
    if (auto r = add(until_, watermark); !r) return std::unexpected(std::move(r.error()));
    until_ = watermark;
  }
  if (auto r = mark(conn, long_read ? sides : nullptr); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace sorvanel_core::query
