#include "core/store/schema.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/store/rows.h"

namespace sorvanel_core::store::db {

namespace {

// Identity parts that take part in a UNIQUE constraint hold the empty text,
// never NULL, so that the constraint also matches rows with absent parts.
// Allowed words of text columns are checked by the code that writes them:
// SQLite cannot change a CHECK constraint of an existing table.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE apps (
  id INTEGER PRIMARY KEY,
  team_id TEXT NOT NULL,
  signing_id TEXT NOT NULL,
  path TEXT NOT NULL,
  apple INTEGER,
  first_seen_ms INTEGER,
  last_seen_ms INTEGER,
  UNIQUE (team_id, signing_id, path)
) STRICT;

CREATE TABLE hosts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  domain TEXT
) STRICT;

CREATE INDEX hosts_domain ON hosts (domain);

CREATE TABLE ips (
  id INTEGER PRIMARY KEY,
  addr BLOB NOT NULL UNIQUE
) STRICT;

CREATE TABLE flows (
  id INTEGER PRIMARY KEY,
  app_id INTEGER NOT NULL REFERENCES apps,
  ip_id INTEGER REFERENCES ips,
  host_id INTEGER REFERENCES hosts,
  pid INTEGER,
  port INTEGER,
  protocol INTEGER NOT NULL,
  direction INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  bytes_in INTEGER,
  bytes_out INTEGER,
  host_source TEXT NOT NULL,
  verdict TEXT,
  rule_id INTEGER
) STRICT;

CREATE INDEX flows_app ON flows (app_id, started_ms);
CREATE INDEX flows_host ON flows (host_id, started_ms);
CREATE INDEX flows_ip ON flows (ip_id, started_ms);
CREATE INDEX flows_started ON flows (started_ms);

CREATE TABLE traffic (
  flow_id INTEGER NOT NULL REFERENCES flows,
  time_ms INTEGER NOT NULL,
  bytes_in INTEGER NOT NULL,
  bytes_out INTEGER NOT NULL
) STRICT;

CREATE INDEX traffic_time ON traffic (time_ms);
CREATE INDEX traffic_flow_time ON traffic (flow_id, time_ms);

CREATE TABLE traffic_hourly (
  hour_ms INTEGER NOT NULL,
  app_id INTEGER NOT NULL REFERENCES apps,
  ip_id INTEGER REFERENCES ips,
  host_id INTEGER REFERENCES hosts,
  port INTEGER,
  verdict TEXT,
  rule_id INTEGER,
  flows INTEGER NOT NULL,
  last_started_ms INTEGER,
  bytes_in INTEGER NOT NULL,
  bytes_out INTEGER NOT NULL
) STRICT;

CREATE INDEX traffic_hourly_app ON traffic_hourly (app_id, hour_ms);
CREATE INDEX traffic_hourly_hour ON traffic_hourly (hour_ms);
CREATE INDEX traffic_hourly_host ON traffic_hourly (host_id, hour_ms);
CREATE INDEX traffic_hourly_ip ON traffic_hourly (ip_id, hour_ms);

CREATE TABLE destinations (
  scope TEXT NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  first_seen_ms INTEGER NOT NULL,
  last_seen_ms INTEGER NOT NULL,
  PRIMARY KEY (scope, kind, value)
) STRICT, WITHOUT ROWID;

CREATE INDEX destinations_last_seen ON destinations (last_seen_ms);

CREATE TABLE resolutions (
  ip_id INTEGER NOT NULL REFERENCES ips,
  host_id INTEGER NOT NULL REFERENCES hosts,
  last_seen_ms INTEGER NOT NULL,
  PRIMARY KEY (ip_id, host_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX resolutions_seen ON resolutions (last_seen_ms);

CREATE TABLE local_networks (
  prefix BLOB PRIMARY KEY,
  last_seen_ms INTEGER NOT NULL
) STRICT, WITHOUT ROWID;

CREATE TABLE local_devices (
  id INTEGER PRIMARY KEY,
  network BLOB NOT NULL,
  ip_id INTEGER NOT NULL REFERENCES ips,
  source TEXT NOT NULL,
  hostname TEXT,
  instance TEXT,
  model TEXT,
  services TEXT,
  txt TEXT,
  mac BLOB,
  display_name TEXT NOT NULL,
  first_seen_ms INTEGER NOT NULL,
  last_seen_ms INTEGER NOT NULL,
  name_rank INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE INDEX local_devices_ip ON local_devices (ip_id, first_seen_ms);

CREATE TABLE icons (
  bundle TEXT PRIMARY KEY,
  png BLOB NOT NULL,
  fetched_ms INTEGER NOT NULL
) STRICT;

CREATE TABLE web_icons (
  key TEXT PRIMARY KEY,
  png BLOB NOT NULL,
  fetched_ms INTEGER NOT NULL
) STRICT;

CREATE TABLE app_icon_sources (
  path TEXT PRIMARY KEY,
  key TEXT,
  source TEXT NOT NULL,
  resolved_ms INTEGER NOT NULL
) STRICT;

CREATE TABLE rules (
  id INTEGER PRIMARY KEY,
  action TEXT NOT NULL,
  app_kind TEXT NOT NULL,
  app_value TEXT NOT NULL DEFAULT '',
  dest_kind TEXT NOT NULL,
  dest_value TEXT NOT NULL DEFAULT '',
  port_from INTEGER,
  port_to INTEGER,
  protocol INTEGER,
  expires_ms INTEGER,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  deleted_ms INTEGER
) STRICT;

CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
)sql";

// Migration i takes a database from version i to version i + 1.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {kVersion1};

// The bytes of each flow per minute, so that a reader may take a minute row
// for the traffic rows of its minute: the writer adds to it with each traffic
// row it inserts (kUpsertMinuteSql), and a trigger takes deleted traffic rows
// out of it (the aggregation's pruning, in statements of many rows), so a
// minute row exists exactly while its minute has traffic rows. A minute
// starts at a multiple of 60,000 ms, also before 1970 (SQLite's % keeps the
// sign of the dividend). The rows are kept in the order of time, so that the
// writer's rows of the current minute go to the end of the table and a
// reader's window is one range of it.
constexpr std::string_view kMinuteRollup =
    "CREATE TABLE traffic_minutely (\n"
    "  flow_id INTEGER NOT NULL REFERENCES flows,\n"
    "  minute_ms INTEGER NOT NULL,\n"
    "  bytes_in INTEGER NOT NULL,\n"
    "  bytes_out INTEGER NOT NULL,\n"
    "  PRIMARY KEY (minute_ms, flow_id)\n"
    ") STRICT, WITHOUT ROWID;\n"
    "\n"
    "CREATE TRIGGER traffic_minutely_remove AFTER DELETE ON traffic BEGIN\n"
    "  UPDATE traffic_minutely SET bytes_in = bytes_in - old.bytes_in,\n"
    "    bytes_out = bytes_out - old.bytes_out\n"
    "  WHERE flow_id = old.flow_id AND minute_ms = old.time_ms - ((old.time_ms % 60000) + 60000) % 60000;\n"
    "  DELETE FROM traffic_minutely\n"
    "  WHERE flow_id = old.flow_id AND minute_ms = old.time_ms - ((old.time_ms % 60000) + 60000) % 60000\n"
    "  AND NOT EXISTS (SELECT 1 FROM traffic t WHERE t.flow_id = old.flow_id\n"
    "    AND t.time_ms >= traffic_minutely.minute_ms\n"
    "    AND t.time_ms < traffic_minutely.minute_ms + 60000);\n"
    "END;\n";

constexpr std::string_view kTrafficRowsSql = "SELECT flow_id, time_ms, bytes_in, bytes_out FROM traffic";

// The bytes of one flow's traffic rows in one minute.
struct MinuteBytes {
  std::int64_t in = 0;
  std::int64_t out = 0;

  static std::int64_t sum(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    return b > 0 && a > kMost - b ? kMost : a + b;
  }
  void add(const MinuteBytes& other) {
    in = sum(in, other.in);
    out = sum(out, other.out);
  }
};

// Fills the minute rows from the traffic rows already there. The rows are
// read in the table's own order (the cheapest scan), which is about the
// order of time, and added up per minute and flow in memory a million at a
// time; each million is then added to the table in the order of its key,
// so that its rows go about to the table's end. A minute and flow whose rows
// fall into two of them is upserted twice.
std::expected<void, sqlite::Error> fill_minute_rows(sqlite::Connection& conn) {
  using Row = std::pair<std::pair<std::int64_t, std::int64_t>, MinuteBytes>;
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<Row> rows;
  rows.reserve(kChunk);
  auto flush = [&]() -> std::expected<void, sqlite::Error> {
    std::ranges::sort(rows, [](const Row& a, const Row& b) { return a.first < b.first; });
    auto upsert = conn.cached(kUpsertMinuteSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    for (std::size_t i = 0; i < rows.size();) {
      MinuteBytes bytes = rows[i].second;
      std::size_t next = i + 1;
      for (; next < rows.size() && rows[next].first == rows[i].first; ++next) {
        bytes.add(rows[next].second);
      }
      const auto& [minute, flow] = rows[i].first;
      if (auto r = sqlite::bind_and_run(**upsert, flow, minute, bytes.in, bytes.out); !r) return r;
      (*upsert)->reset();
      i = next;
    }
    rows.clear();
    return {};
  };
  auto scan = conn.prepare(kTrafficRowsSql);
  if (!scan) return std::unexpected(std::move(scan.error()));
  auto read = scan->each_row([&]() -> std::expected<void, sqlite::Error> {
    auto row = scan->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [flow, time, in, out] = *row;
    rows.push_back({{minute_start(time), flow}, MinuteBytes{in, out}});
    if (rows.size() >= kChunk) return flush();
    return {};
  });
  if (!read) return read;
  return flush();
}

// The hourly rows of a range of hours with every column the windowed
// queries read of them, so that reading a long window's hours is one scan
// of the index instead of a look-up of each row in the table.
constexpr std::string_view kHourlySpanIndex =
    "CREATE INDEX traffic_hourly_span ON traffic_hourly\n"
    "(hour_ms, app_id, host_id, ip_id, port, flows, last_started_ms, bytes_in, bytes_out)";

// Adds the schema object `name` of `type` with `sql` (and `fill`) unless the
// file has it, in one transaction.
template <typename Fill>
std::expected<void, sqlite::Error> add_unless_present(sqlite::Connection& conn,
                                                      std::string_view type,
                                                      std::string_view name,
                                                      std::string_view sql, Fill fill) {
  auto present = [&]() -> std::expected<bool, sqlite::Error> {
    auto stmt = conn.cached("SELECT COUNT(*) FROM sqlite_schema WHERE type = ?1 AND name = ?2");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = (*stmt)->bind_all(type, name); !r) return std::unexpected(std::move(r.error()));
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    auto n = (*stmt)->get<std::int64_t>(0);
    (*stmt)->reset();
    if (!n) return std::unexpected(std::move(n.error()));
    return *n > 0;
  };
  auto before = present();
  if (!before) return std::unexpected(std::move(before.error()));
  if (*before) return {};
  return sqlite::run_in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, sqlite::Error> {
    // Another connection may have added it while this one waited for the lock.
    auto again = present();
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return {};
    if (auto r = conn.execute_batch(sql); !r) return r;
    return fill();
  });
}

// Adds what this build reads beside the version's schema, to a file that
// lacks it (made by an earlier build): tables, indexes and triggers, filled
// from the rows already there. The version stays, so that an earlier build
// still reads and writes the file.
std::expected<void, sqlite::Error> add_missing(sqlite::Connection& conn) {
  if (auto r = add_unless_present(conn, "table", "traffic_minutely", kMinuteRollup,
                                  [&] { return fill_minute_rows(conn); });
      !r) {
    return r;
  }
  return add_unless_present(conn, "index", "traffic_hourly_span", kHourlySpanIndex,
                            [] { return std::expected<void, sqlite::Error>{}; });
}

}  // namespace

std::expected<void, sqlite::Error> migrate(sqlite::Connection& conn) {
  auto version = conn.query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(std::move(version.error()));
  const std::int64_t current = version->value_or(0);
  if (current > kSchemaVersion) {
    return std::unexpected(sqlite::Error::from_code(
        SQLITE_SCHEMA, "the database is version " + std::to_string(current) + ", newer than the " +
                           std::to_string(kSchemaVersion) + " this Sorvanel knows"));
  }
  for (std::size_t i = current < 0 ? 0 : static_cast<std::size_t>(current); i < kMigrations.size();
       ++i) {
    auto step = sqlite::run_in_transaction(conn, "BEGIN IMMEDIATE", [&] {
      if (auto r = conn.execute_batch(kMigrations[i]); !r) return r;
      return conn.execute_batch("PRAGMA user_version = " + std::to_string(i + 1));
    });
    if (!step) return step;
  }
  return add_missing(conn);
}

}  // namespace sorvanel_core::store::db
