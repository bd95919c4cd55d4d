/*
 * Folds raw flow and traffic rows into hourly sums, then deletes the raw rows that are both summed
 * and old. A pass (run_at) first calls roll_up, which looks for the earliest raw row past the
 * watermark, hands up to a day of hours to roll_chunk and repeats until the settled limit.
 * roll_chunk sums the hours into a temp table and copies them over, moving the watermark with the
 * last copy. Progress is kept in the watermark, so it must not move before its rows are copied,
 * and deletion must stay behind it.
 */
#include "core/aggregate/aggregate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <string>
#include <thread>

namespace sorvanel_core::aggregate {

namespace {

// Each inner MIN gives one row even for an empty table, and the outer MIN skips NULLs, so the
// result is NULL only when neither table has a row at or after ?1.
constexpr std::string_view kEarliestRawSql =
    "SELECT MIN(time_ms) FROM (\n"
    "SELECT MIN(time_ms) AS time_ms FROM traffic WHERE time_ms >= ?1\n"
    "UNION ALL\n"
    "SELECT MIN(started_ms) FROM flows WHERE started_ms >= ?1\n"
    ")";

// The hourly rows of [?1, ?2) are worked out into a table of the
// connection's own (temp), which takes no lock on the database, and then
// copied into traffic_hourly a slice at a time.
constexpr std::string_view kRolledTableSql =
    "CREATE TEMP TABLE IF NOT EXISTS rolled_hours\n"
    "(hour_ms, app_id, ip_id, host_id, port, verdict, rule_id,\n"
    "flows, last_started_ms, bytes_in, bytes_out)";

constexpr std::string_view kClearRolledSql = "DELETE FROM temp.rolled_hours";

// A flow counts once, in the hour it started, while bytes count in the hour of their traffic row.
// A flow started at 09:50 with traffic at 10:05 gives a 09:00 row with flows 1 and, if no like
// flow started after 10:00, a 10:00 row with flows 0 and last_started_ms NULL.
constexpr std::string_view kRollUpSql =
    "INSERT INTO temp.rolled_hours\n"
    "(hour_ms, app_id, ip_id, host_id, port, verdict, rule_id,\n"
    "flows, last_started_ms, bytes_in, bytes_out)\n"
    "SELECT hour_ms, app_id, ip_id, host_id, port, verdict, rule_id,\n"
    "SUM(flows), MAX(last_started_ms), SUM(bytes_in), SUM(bytes_out)\n"
    "FROM (\n"
    "SELECT f.started_ms / ?3 * ?3 AS hour_ms, f.app_id, f.ip_id,\n"
    "f.host_id AS host_id, f.port, f.verdict, f.rule_id,\n"
    "1 AS flows, f.started_ms AS last_started_ms, 0 AS bytes_in, 0 AS bytes_out\n"
    "FROM flows f\n"
    "WHERE f.started_ms >= ?1 AND f.started_ms < ?2\n"
    "UNION ALL\n"
    "SELECT t.time_ms / ?3 * ?3, f.app_id, f.ip_id,\n"
    "f.host_id, f.port, f.verdict, f.rule_id,\n"
    "0, NULL, t.bytes_in, t.bytes_out\n"
    "FROM traffic t JOIN flows f ON f.id = t.flow_id\n"
    "WHERE t.time_ms >= ?1 AND t.time_ms < ?2\n"
    ")\n"
    "GROUP BY hour_ms, app_id, ip_id, host_id, port, verdict, rule_id";

// The table is emptied before each fill, so rowids run from 1 and the highest one is also the row
// count.
constexpr std::string_view kRolledCountSql = "SELECT COALESCE(MAX(rowid), 0) FROM temp.rolled_hours";

// One slice: the worked-out rows with rowids in (?1, ?2]. A row whose
// group the table already holds for its hour was copied by an earlier pass
// that stopped before moving the watermark (every hour at or after the
// watermark holds only such rows), so it is not copied again.
constexpr std::string_view kCopySliceSql =
    "INSERT INTO traffic_hourly\n"
    "(hour_ms, app_id, ip_id, host_id, port, verdict, rule_id,\n"
    "flows, last_started_ms, bytes_in, bytes_out)\n"
    "SELECT hour_ms, app_id, ip_id, host_id, port, verdict, rule_id,\n"
    "flows, last_started_ms, bytes_in, bytes_out\n"
    "FROM temp.rolled_hours r WHERE r.rowid > ?1 AND r.rowid <= ?2\n"
    "AND NOT EXISTS (SELECT 1 FROM traffic_hourly h\n"
    "WHERE h.hour_ms = r.hour_ms AND h.app_id = r.app_id AND h.host_id IS r.host_id\n"
    "AND h.ip_id IS r.ip_id AND h.port IS r.port AND h.verdict IS r.verdict\n"
    "AND h.rule_id IS r.rule_id)";

constexpr std::string_view kSetWatermarkSql =
    "INSERT INTO meta (key, value) VALUES ('aggregated_until', ?1)\n"
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// The batch limit sits in the subquery because SQLite takes LIMIT on DELETE itself only in builds
// with a special option.
constexpr std::string_view kDeleteTrafficSql =
    "DELETE FROM traffic WHERE rowid IN\n"
    "(SELECT rowid FROM traffic WHERE time_ms < ?1 LIMIT ?2)";

// A flow still open, or ended at or after the cut, stays however early it started: the roll-up
// joins its later traffic to it.
constexpr std::string_view kDeleteFlowsSql =
    "DELETE FROM flows WHERE id IN\n"
    "(SELECT id FROM flows\n"
    "WHERE started_ms < ?1 AND ended_ms IS NOT NULL AND ended_ms < ?1 LIMIT ?2)";

using sqlite::run_cached;

// Deletes with `sql` in batches until a statement deletes nothing.
std::expected<void, sqlite::Error> delete_in_batches(sqlite::Connection& conn, std::string_view sql,
                                                     std::int64_t before) {
  while (true) {
    if (auto r = run_cached(conn, sql, before, kDeleteBatch); !r) return r;
    // This counts the rows of the latest write on the connection, so no other write may come in
    // between. 25,000 matching rows take four statements: 10,000, 10,000, 5,000 and one that
    // deletes none.
    if (sqlite3_changes(conn.handle()) == 0) return {};
  }
}

// Works out the hourly rows of [from, until) into the connection's own
// table; returns how many there are.
std::expected<std::int64_t, sqlite::Error> work_out(sqlite::Connection& conn, std::int64_t from,
                                                    std::int64_t until) {
  // A failed pass can leave rows in the temp table; clearing them first keeps them out of this
  // chunk and restarts the rowids at 1.
  if (auto r = conn.execute_batch(kClearRolledSql); !r) return std::unexpected(std::move(r.error()));
  if (auto r = run_cached(conn, kRollUpSql, from, until, kHourMs); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto count = conn.query_int64(kRolledCountSql);
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0);
}

// Rolls [from, until) up and moves the watermark to `until`.
std::expected<void, sqlite::Error> roll_chunk(sqlite::Connection& conn, std::int64_t from,
                                              std::int64_t until, const Slicing& slicing,
                                              const Sleep& sleep) {
  if (auto r = conn.execute_batch(kRolledTableSql); !r) return r;
  // Zero rows could not go through the slice loop below, as `done` would never advance.
  if (slicing.rows <= 0) {
    // The whole chunk, worked out and copied under the write lock.
    return sqlite::run_in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, sqlite::Error> {
      auto count = work_out(conn, from, until);
      if (!count) return std::unexpected(std::move(count.error()));
      if (auto r = run_cached(conn, kCopySliceSql, std::int64_t{0}, *count); !r) return r;
      if (auto r = run_cached(conn, kSetWatermarkSql, until); !r) return r;
      return conn.execute_batch(kClearRolledSql);
    });
  }
  // Working out reads the database without holding up its writers; rows a
  // writer adds to these hours meanwhile are as late as those that come
  // after the watermark has moved.
  std::int64_t count = 0;
  if (auto r = sqlite::run_in_transaction(conn, "BEGIN DEFERRED", [&]() -> std::expected<void, sqlite::Error> {
        auto n = work_out(conn, from, until);
        if (!n) return std::unexpected(std::move(n.error()));
        count = *n;
        return {};
      });
      !r) {
    return r;
  }
  for (std::int64_t done = 0;;) {
    // With 4,500 rows and slices of 2,000 the rounds copy (0, 2000], (2000, 4000] and (4000,
    // 4500]. A chunk that works out to no rows still runs one round, which moves the watermark;
    // otherwise roll_up would find the same raw rows again for ever.
    const std::int64_t next = std::min(count, done + slicing.rows);
    auto slice = sqlite::run_in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, sqlite::Error> {
      if (auto r = run_cached(conn, kCopySliceSql, done, next); !r) return r;
      if (next < count) return {};
      return run_cached(conn, kSetWatermarkSql, until);
    });
    if (!slice) return slice;
    if (next >= count) break;
    done = next;
    sleep(slicing.gap);
  }
  return conn.execute_batch(kClearRolledSql);
}

std::expected<void, sqlite::Error> roll_up(sqlite::Connection& conn,
                                           std::chrono::milliseconds pause, std::int64_t settled,
                                           const Slicing& slicing, const Sleep& sleep) {
  while (true) {
    auto w = aggregated_until(conn);
    if (!w) return std::unexpected(std::move(w.error()));
    auto st = conn.cached(kEarliestRawSql);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = (*st)->bind_all(w->value_or(event::Timestamp{0}).ms); !b) return b;
    auto row = (*st)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // Read before the reset, which ends the statement's read of the database; left open, it could
    // hold an old snapshot through the chunk and the pause.
    auto earliest = (*st)->get<std::optional<std::int64_t>>(0);
    (*st)->reset();
    if (!earliest) return std::unexpected(std::move(earliest.error()));
    if (!*earliest) return {};
    // Rounded down to the full hour. The watermark is itself on a full hour, so this never falls
    // before it. Hours without raw rows ahead of the earliest one are skipped.
    const std::int64_t first = **earliest / kHourMs * kHourMs;
    if (first >= settled) return {};
    const std::int64_t until = std::min(settled, first + kChunkMs);
    if (auto r = roll_chunk(conn, first, until, slicing, sleep); !r) return r;
    if (until >= settled) return {};
    sleep(pause);
  }
}

}  // namespace

std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now, const Sleep& sleep) {
  return run_at(conn, pause, now, sleep, Slicing{});
}

std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now, const Sleep& sleep,
                                          const Slicing& slicing) {
  // At 10:05, ten minutes back is 09:55, so the limit is 09:00; the hour from 09:00 waits until
  // 10:10.
  const std::int64_t settled = (now.ms - kSettleMs) / kHourMs * kHourMs;
  if (auto r = roll_up(conn, pause, settled, slicing, sleep); !r) return r;
  auto w = aggregated_until(conn);
  if (!w) return std::unexpected(std::move(w.error()));
  // Without a watermark nothing has been rolled up, so no raw row may go.
  if (!*w) return {};
  // The earlier limit wins: at hour 100 with the watermark at hour 99 the cut is hour 28, but with
  // the watermark at hour 20 it is 20.
  const std::int64_t cut = std::min((*w)->ms, now.ms - kRawRetentionMs);
  if (auto r = delete_in_batches(conn, kDeleteTrafficSql, cut); !r) return r;
  return delete_in_batches(conn, kDeleteFlowsSql, cut);
}

std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now) {
  return run_at(conn, pause, now, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

void spawn(const std::filesystem::path& database) {
  try {
    std::thread([database] {
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so `conn` must stay on
    // this thread.
    auto conn = sqlite::Connection::open(
        database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) {
      std::fprintf(stderr, "Aggregation stopped, cannot open the database %s: %s\n", database.c_str(),
                   conn.error().message.c_str());
      return;
    }
    // 8 MiB, a setting of the connection and not of the file. A failure is only printed and the
    // passes go on.
    if (auto r = conn->execute_batch("PRAGMA journal_size_limit = 8388608"); !r) {
      std::fprintf(stderr, "Could not limit the WAL file of the database %s: %s\n", database.c_str(),
                   r.error().message.c_str());
    }
    while (true) {
      // A failed pass does not end the loop; the next one starts again from the stored watermark.
      if (auto r = run_at(*conn, std::chrono::seconds(1), event::Timestamp::now()); !r) {
        std::fprintf(stderr, "Aggregation of the database %s failed: %s\n", database.c_str(),
                     r.error().message.c_str());
      }
      std::this_thread::sleep_for(std::chrono::seconds(300));
    }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace sorvanel_core::aggregate
