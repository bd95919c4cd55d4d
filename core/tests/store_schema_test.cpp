/*
 * Checks the database schema and how a store is opened, against real SQLite databases in memory or
 * in a temporary folder. The first tests call migrate on a bare connection and compare what
 * SQLite's own catalogue reports with expected text; the describing helpers build that text, and
 * they must run on a connection that has already been migrated. The StoreOpen tests go through
 * Store::open instead and look at the settings it leaves, the reopening of an existing file, the
 * moment the write-ahead log is copied into the main file, and the errors for files it can't use.
 * Tests that reopen a file close the earlier connection first, by ending its block or resetting
 * the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/schema.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::store::db {
namespace {

using sqlite::Connection;

// Folds a failed read and an SQL NULL into the same word, so callers can append the result without
// a check. A column holding the text NULL would look the same.
std::string text_or_null(sqlite::Statement& s, int column) {
  auto v = s.get<std::optional<std::string>>(column);
  return v && *v ? **v : "NULL";
}

// For columns that must hold a number: value() throws if the read fails, which ends the test
// instead of describing a table wrongly.
std::int64_t integer(sqlite::Statement& s, int column) {
  return s.get<std::int64_t>(column).value();
}

// Collects the first column of each row. The SQL must take exactly one parameter, ?1, which
// receives arg; the order of the result is whatever the SQL asks for.
std::vector<std::string> column_list(Connection& conn, const std::string& sql,
                                     const std::string& arg) {
  auto s = conn.prepare(sql).value();
  EXPECT_TRUE(s.bind_all(arg));
  std::vector<std::string> out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
  // used in a function that returns one.
  EXPECT_TRUE(s.each_row([&]() -> std::expected<void, sqlite::Error> {
    out.push_back(text_or_null(s, 0));
    return {};
  }));
  return out;
}

// Joins with commas and no spaces, so {"app_id", "started_ms"} becomes "app_id,started_ms". The
// expected strings in the tests rely on that exact form.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// One line per table as SQLite's catalogue describes it: its flags, then
// each column with its type, NOT NULL (left implicit for key columns),
// default, key position and referenced table, then its unique constraints.
std::map<std::string, std::string> describe_tables(Connection& conn) {
  std::map<std::string, std::string> tables;
  auto list = conn.prepare(
                      "SELECT name, strict, wr FROM pragma_table_list "
                      "WHERE schema = 'main' AND type = 'table' AND name NOT LIKE 'sqlite_%'")
                  .value();
  EXPECT_TRUE(list.each_row([&]() -> std::expected<void, sqlite::Error> {
    const std::string table = text_or_null(list, 0);
    std::string d = integer(list, 1) ? "STRICT" : "loose";
    if (integer(list, 2)) d += " WITHOUT ROWID";
    std::map<std::string, std::string> references;
    // Both column names are SQL keywords and must stay quoted. This statement runs while the outer
    // list is still being stepped, which works because each query has a statement of its own.
    auto fk = conn.prepare("SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?1)").value();
    EXPECT_TRUE(fk.bind_all(table));
    EXPECT_TRUE(fk.each_row([&]() -> std::expected<void, sqlite::Error> {
      references[text_or_null(fk, 0)] = text_or_null(fk, 1);
      return {};
    }));
    auto cols = conn.prepare(
                        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) "
                        "ORDER BY cid")
                    .value();
    EXPECT_TRUE(cols.bind_all(table));
    EXPECT_TRUE(cols.each_row([&]() -> std::expected<void, sqlite::Error> {
      const std::string name = text_or_null(cols, 0);
      d += "; " + name + " " + text_or_null(cols, 1);
      // pk is the column's position in the primary key counted from 1, or 0 outside it. For
      // traffic_minutely, flow_id gives PK2 and minute_ms gives PK1, so the key is (minute_ms,
      // flow_id) although flow_id is declared first.
      const std::int64_t pk = integer(cols, 4);
      if (integer(cols, 2) && pk == 0) d += " NOT NULL";
      // SQLite returns the default as the SQL text it was written in, so an empty string default
      // shows up as two quote marks. A column declared DEFAULT NULL would read like one with no
      // default.
      if (const std::string def = text_or_null(cols, 3); def != "NULL") d += " DEFAULT " + def;
      if (pk) d += " PK" + std::to_string(pk);
      if (references.contains(name)) d += " -> " + references[name];
      return {};
    }));
    // Origin 'u' picks indexes made by a UNIQUE constraint. Those from CREATE INDEX have origin
    // 'c' and are covered by describe_indexes; those of primary keys have 'pk' and already show as
    // PK positions.
    for (const std::string& index :
         column_list(conn, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", table)) {
      d += "; UNIQUE(" +
           joined(
               column_list(conn, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", index)) +
           ")";
    }
    tables[table] = d;
    return {};
  }));
  return tables;
}

// Maps each explicitly created index to "table(columns)" in key order. Uniqueness, sort direction
// and a partial index's WHERE clause are not part of the text, so a change in those would go
// unnoticed here.
std::map<std::string, std::string> describe_indexes(Connection& conn) {
  std::map<std::string, std::string> indexes;
  // Names starting with sqlite_autoindex_ belong to indexes SQLite makes itself for UNIQUE and
  // primary key constraints, which describe_tables already reports.
  auto list = conn.prepare(
                      "SELECT name, tbl_name FROM sqlite_schema WHERE type = 'index' "
                      "AND name NOT LIKE 'sqlite_autoindex_%'")
                  .value();
  EXPECT_TRUE(list.each_row([&]() -> std::expected<void, sqlite::Error> {
    const std::string name = text_or_null(list, 0);
    indexes[name] =
        text_or_null(list, 1) + "(" +
        joined(column_list(conn, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", name)) +
        ")";
    return {};
  }));
  return indexes;
}

// Pins the whole schema as text. A change to a column, its order, type, default or reference has
// to be mirrored in the strings below, or this test fails.
TEST(Schema, CreatesEveryTableAndIndex) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(conn.query_int64("PRAGMA user_version").value(), 1);

  const std::map<std::string, std::string> tables = {
      {"apps",
       "STRICT; id INTEGER PK1; team_id TEXT NOT NULL; signing_id TEXT NOT NULL; path TEXT NOT "
       "NULL; apple INTEGER; first_seen_ms INTEGER; last_seen_ms INTEGER; "
       "UNIQUE(team_id,signing_id,path)"},
      {"hosts", "STRICT; id INTEGER PK1; name TEXT NOT NULL; domain TEXT; UNIQUE(name)"},
      {"ips", "STRICT; id INTEGER PK1; addr BLOB NOT NULL; UNIQUE(addr)"},
      {"flows",
       "STRICT; id INTEGER PK1; app_id INTEGER NOT NULL -> apps; ip_id INTEGER -> ips; host_id "
       "INTEGER -> hosts; pid INTEGER; port INTEGER; protocol INTEGER NOT NULL; direction INTEGER "
       "NOT NULL; started_ms INTEGER NOT NULL; ended_ms INTEGER; bytes_in INTEGER; bytes_out "
       "INTEGER; host_source TEXT NOT NULL; verdict TEXT; rule_id INTEGER"},
      {"traffic",
       "STRICT; flow_id INTEGER NOT NULL -> flows; time_ms INTEGER NOT NULL; bytes_in INTEGER NOT "
       "NULL; bytes_out INTEGER NOT NULL"},
      {"traffic_hourly",
       "STRICT; hour_ms INTEGER NOT NULL; app_id INTEGER NOT NULL -> apps; ip_id INTEGER -> ips; "
       "host_id INTEGER -> hosts; port INTEGER; verdict TEXT; rule_id INTEGER; flows INTEGER NOT "
       "NULL; last_started_ms INTEGER; bytes_in INTEGER NOT NULL; bytes_out INTEGER NOT NULL"},
      {"traffic_minutely",
       "STRICT WITHOUT ROWID; flow_id INTEGER PK2 -> flows; minute_ms INTEGER PK1; bytes_in "
       "INTEGER NOT NULL; bytes_out INTEGER NOT NULL"},
      {"destinations",
       "STRICT WITHOUT ROWID; scope TEXT PK1; kind TEXT PK2; value TEXT PK3; first_seen_ms "
       "INTEGER NOT NULL; last_seen_ms INTEGER NOT NULL"},
      {"resolutions",
       "STRICT WITHOUT ROWID; ip_id INTEGER PK1 -> ips; host_id INTEGER PK2 -> hosts; "
       "last_seen_ms INTEGER NOT NULL"},
      {"local_networks", "STRICT WITHOUT ROWID; prefix BLOB PK1; last_seen_ms INTEGER NOT NULL"},
      {"local_devices",
       "STRICT; id INTEGER PK1; network BLOB NOT NULL; ip_id INTEGER NOT NULL -> ips; source "
       "TEXT NOT NULL; hostname TEXT; instance TEXT; model TEXT; services TEXT; txt TEXT; mac "
       "BLOB; display_name TEXT NOT NULL; first_seen_ms INTEGER NOT NULL; last_seen_ms INTEGER "
       "NOT NULL; name_rank INTEGER NOT NULL DEFAULT 0"},
      {"icons", "STRICT; bundle TEXT PK1; png BLOB NOT NULL; fetched_ms INTEGER NOT NULL"},
      {"web_icons", "STRICT; key TEXT PK1; png BLOB NOT NULL; fetched_ms INTEGER NOT NULL"},
      {"app_icon_sources",
       "STRICT; path TEXT PK1; key TEXT; source TEXT NOT NULL; resolved_ms INTEGER NOT NULL"},
      {"rules",
       "STRICT; id INTEGER PK1; action TEXT NOT NULL; app_kind TEXT NOT NULL; app_value TEXT NOT "
       "NULL DEFAULT ''; dest_kind TEXT NOT NULL; dest_value TEXT NOT NULL DEFAULT ''; port_from "
       "INTEGER; port_to INTEGER; protocol INTEGER; expires_ms INTEGER; created_ms INTEGER NOT "
       "NULL; updated_ms INTEGER NOT NULL; deleted_ms INTEGER"},
      {"meta", "STRICT WITHOUT ROWID; key TEXT PK1; value INTEGER NOT NULL"},
  };
  const std::map<std::string, std::string> got_tables = describe_tables(conn);
  // The loop below visits expected tables, so it can't notice an additional one; the count does.
  EXPECT_EQ(got_tables.size(), 16u);
  for (const auto& [name, want] : tables) {
    // Stops here with the table's name, since at() on the next line would throw for a missing key.
    ASSERT_TRUE(got_tables.contains(name)) << name;
    EXPECT_EQ(got_tables.at(name), want) << name;
  }

  const std::map<std::string, std::string> indexes = {
      {"hosts_domain", "hosts(domain)"},
      {"flows_app", "flows(app_id,started_ms)"},
      {"flows_host", "flows(host_id,started_ms)"},
      {"flows_ip", "flows(ip_id,started_ms)"},
      {"flows_started", "flows(started_ms)"},
      {"traffic_time", "traffic(time_ms)"},
      {"traffic_flow_time", "traffic(flow_id,time_ms)"},
      {"traffic_hourly_app", "traffic_hourly(app_id,hour_ms)"},
      {"traffic_hourly_hour", "traffic_hourly(hour_ms)"},
      {"traffic_hourly_host", "traffic_hourly(host_id,hour_ms)"},
      {"traffic_hourly_ip", "traffic_hourly(ip_id,hour_ms)"},
      {"traffic_hourly_span",
       "traffic_hourly(hour_ms,app_id,host_id,ip_id,port,flows,last_started_ms,bytes_in,bytes_out)"},
      {"destinations_last_seen", "destinations(last_seen_ms)"},
      {"resolutions_seen", "resolutions(last_seen_ms)"},
      {"local_devices_ip", "local_devices(ip_id,first_seen_ms)"},
  };
  // Compares whole maps, so an unexpected index fails as much as a missing or altered one.
  EXPECT_EQ(describe_indexes(conn), indexes);
  // Reads the triggers attached to traffic by name; a second trigger on that table would make the
  // joined text differ.
  EXPECT_EQ(joined(column_list(conn,
                               "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND "
                               "tbl_name = ?1 ORDER BY name",
                               "traffic")),
            "traffic_minutely_remove");
}

// A version above the known one must be refused before anything is created.
TEST(Schema, RefusesANewerFileWithoutTouchingIt) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 2"));
  auto r = migrate(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, SQLITE_SCHEMA);
  EXPECT_EQ(r.error().message, "the database is version 2, newer than the 1 this Sorvanel knows");
  // The version number lives in the file header and not in sqlite_schema, so zero rows means that
  // no table, index or trigger was made before the refusal.
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM sqlite_schema").value(), 0);
}

// The table made beforehand has the name of one that the migration creates itself, so the
// migration runs into an error of SQLite's rather than a version check.
TEST(Schema, RollsBackAMigrationThatFailsPartWay) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE meta (x INTEGER)"));
  auto r = migrate(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, SQLITE_ERROR);
  // The connection must be usable again: a transaction left open would make a later BEGIN fail.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(conn.query_int64("PRAGMA user_version").value(), 0);
  // The one entry left is the meta table made above. Anything the migration created before the
  // collision has been undone, and the version is still 0, so a later attempt would start from the
  // beginning.
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM sqlite_schema").value(), 1);
}

// The inner block closes the first store, so the second open works on what reached the disk.
TEST(StoreOpen, CreatesTheFileInWalModeAndMigratesOnlyOnce) {
  testing::TempDir dir;
  const auto path = dir / "sorvanel.db";
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->conn.query_int64("PRAGMA user_version").value(), 1);
    EXPECT_EQ(store->conn.query_int64("PRAGMA auto_vacuum").value(), 2);  // incremental
    // The limit is in bytes: 8 × 1,024 × 1,024 = 8,388,608.
    EXPECT_EQ(store->conn.query_int64("PRAGMA journal_size_limit").value(), 8388608);
    EXPECT_EQ(store->conn.query_int64("PRAGMA synchronous").value(), 1);  // normal
    // In a new file the host and the address both get id 1, which the resolutions row refers to,
    // so the inserts must keep this order. The time is the current one in milliseconds since 1970:
    // 2440587.5 is the Julian day of that epoch, and a day has 86,400,000 ms. The blob holds the
    // four bytes of the address looked up at the end, 5d b8 d8 22 for 93.184.216.34.
    ASSERT_TRUE(
        store->conn.execute_batch("INSERT INTO hosts (name) VALUES ('example.com');"
                                  "INSERT INTO ips (addr) VALUES (x'5db8d822');"
                                  "INSERT INTO resolutions VALUES (1, 1, CAST((julianday('now') - "
                                  "2440587.5) * 86400000 AS INTEGER));"));
    // The extended code is compared because the primary one, SQLITE_CONSTRAINT, would also fit a
    // NOT NULL or foreign key failure.
    EXPECT_EQ(store->conn.execute_batch("INSERT INTO hosts (name) VALUES ('example.com')")
                  .error()
                  .extended_code,
              SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(store->conn.execute_batch("INSERT INTO ips (addr) VALUES (x'5db8d822')")
                  .error()
                  .extended_code,
              SQLITE_CONSTRAINT_UNIQUE);
  }
  auto again = Store::open(path);
  ASSERT_TRUE(again) << again.error().message;
  auto mode = again->conn.prepare("PRAGMA journal_mode").value();
  ASSERT_EQ(mode.step(), true);
  EXPECT_EQ(mode.get<std::string>(0), "wal");
  // Still one host: opening again neither recreated the table nor lost its row.
  EXPECT_EQ(again->conn.query_int64("SELECT COUNT(*) FROM hosts").value(), 1);
  // The reopened store was never told this name, so the answer has to come from the resolutions
  // row written before.
  EXPECT_EQ(again->names.lookup(*net::IpAddr::parse("93.184.216.34"), event::Timestamp::now()),
            "example.com");
}

// The log is checked into the file once it holds 10,000 pages, not before,
// and it never grows far past that.
TEST(StoreOpen, ChecksTheLogIntoTheFileOncePerTenThousandPages) {
  testing::TempDir dir;
  const auto path = dir / "sorvanel.db";
  auto wal = path;
  // Appends to the file name itself, giving sorvanel.db-wal, the name SQLite uses for the log; the
  // / operator would name something inside a folder.
  wal += "-wal";
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error().message;
  const auto page = static_cast<std::uintmax_t>(store->conn.query_int64("PRAGMA page_size").value().value());
  ASSERT_TRUE(store->conn.execute_batch("CREATE TABLE pad (b BLOB NOT NULL)"));
  // Measured after the table is made, as the baseline for growth. That commit went to the log, so
  // the main file has yet to receive it.
  const auto file_at_open = std::filesystem::file_size(path);
  // Each transaction logs about 250 pages: rows of most of a page each.
  auto insert = [&] {
    // An ASSERT inside a lambda leaves just the lambda, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(store->conn.execute_batch(
        "BEGIN IMMEDIATE;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO pad SELECT zeroblob(3000) FROM n;"
        "COMMIT"));
  };
  // At 2,000 logged pages, the file is still as it was opened.
  for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(insert());
  // Eight transactions of 250 pages make 2,000. The log stores a small header with each page, so
  // its size is strictly above 2,000 bare pages.
  EXPECT_GT(std::filesystem::file_size(wal), 2'000 * page);
  EXPECT_EQ(std::filesystem::file_size(path), file_at_open);
  // Then 25,000 pages more: checkpoints happen, and the log stays within
  // its 10,000 pages and a transaction.
  std::uintmax_t largest_wal = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_NO_FATAL_FAILURE(insert());
    // Sampled after each commit, because the log can be cut back or overwritten from its start
    // after a checkpoint, so its final size says little about its peak.
    largest_wal = std::max(largest_wal, std::filesystem::file_size(wal));
  }
  EXPECT_GT(std::filesystem::file_size(path), file_at_open + 10'000 * page);
  EXPECT_GT(largest_wal, 9'000 * page);
  // The margin covers one transaction past the threshold and the header of 24 bytes per logged
  // page. With 4,096-byte pages, 10,250 logged pages carry about 60 pages' worth of headers,
  // roughly 10,310 in all.
  EXPECT_LT(largest_wal, 10'600 * page);
}

TEST(StoreOpen, ChecksTheLogInOnAThreadOfItsOwnAndClosesWhole) {
  testing::TempDir dir;
  const auto path = dir / "sorvanel.db";
  auto wal = path;
  wal += "-wal";
  // Optional so that the test can close the store at a chosen moment with reset().
  std::optional<Store> store;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error().message;
    store.emplace(std::move(*opened));
  }
  // Checked after the move, since the checkpointer has to come along with the store.
  ASSERT_NE(store->checkpointer, nullptr);
  const auto page = static_cast<std::uintmax_t>(store->conn.query_int64("PRAGMA page_size").value().value());
  ASSERT_TRUE(store->conn.execute_batch("CREATE TABLE pad (b BLOB NOT NULL)"));
  const auto file_at_open = std::filesystem::file_size(path);
  int transactions = 0;
  auto insert = [&] {
    ASSERT_TRUE(store->conn.execute_batch(
        "BEGIN IMMEDIATE;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO pad SELECT zeroblob(3000) FROM n;"
        "COMMIT"));
    // Reached when the insert succeeded, so the count times 250 is the number of rows that must be
    // found at the end.
    ++transactions;
  };
  // The commit that leaves 10,000 pages in the log hands the checkpoint over.
  while (store->checkpointer->handed_over() == 0 && transactions < 60) ASSERT_NO_FATAL_FAILURE(insert());
  // The loop also ends at 60 transactions, about 15,000 pages, so a hand-over that never comes
  // fails here instead of hanging.
  EXPECT_EQ(store->checkpointer->handed_over(), 1u);
  // 39 × 250 = 9,750 pages; a hand-over with fewer transactions would have come well before 10,000
  // pages. The few other pages logged can spare the fortieth transaction.
  EXPECT_GE(transactions, 39);
  // Its pages reach the file without another commit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls, because the copying runs on another thread and this one has no commit left to wait on.
  // The deadline turns a stalled checkpoint into a failed expectation below.
  while (std::filesystem::file_size(path) < file_at_open + 9'000 * page && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::filesystem::file_size(path), file_at_open + 9'000 * page);
  // Closed right after the next hand-over: every row is in a whole file.
  while (store->checkpointer->handed_over() < 2 && transactions < 150) ASSERT_NO_FATAL_FAILURE(insert());
  EXPECT_EQ(store->checkpointer->handed_over(), 2u);
  // No wait in between, so closing may meet a checkpoint still in progress and has to cope with
  // it.
  store.reset();
  // SQLite deletes the log when the last connection to the file closes after copying everything
  // over. A log left behind would mean a connection still open or pages not yet copied.
  EXPECT_FALSE(std::filesystem::exists(wal));
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE).value();
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM pad").value(), 250 * transactions);
  // integrity_check returns a single row saying ok when it finds no problem, and otherwise rows
  // describing the damage.
  auto check = conn.prepare("PRAGMA integrity_check").value();
  ASSERT_TRUE(check.step().value());
  EXPECT_EQ(check.get<std::string>(0).value(), "ok");
}

// The file claims version 1 but holds no tables. The claim is believed, so the tables aren't
// created, and opening fails at the first step that needs one.
TEST(StoreOpen, TrustsTheVersionAndFailsOnTheFirstMissingTable) {
  testing::TempDir dir;
  const auto path = dir / "sorvanel.db";
  {
    // The CREATE flag is needed because nothing exists at this path yet. The block closes the
    // connection before the store opens the file.
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 1"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  // The minute roll-up is added to a file without it, and needs the traffic.
  EXPECT_EQ(store.error().message, "no such table: main.traffic");
}

// The same refusal as for migrate, now reaching the caller through Store::open. Using 7 instead of
// 2 also shows that the message carries the version found in the file.
TEST(StoreOpen, RefusesANewerFile) {
  testing::TempDir dir;
  const auto path = dir / "sorvanel.db";
  {
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 7"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code, SQLITE_SCHEMA);
  EXPECT_EQ(store.error().message,
            "the database is version 7, newer than the 1 this Sorvanel knows");
}

}  // namespace
}  // namespace sorvanel_core::store::db
