/*
 * Checks the read-only side of the traffic database: opening it, its statement cache, and the SQL
 * pieces from which reports are built. A Filter becomes a FilterSql with conditions and id lists,
 * a time span becomes a Window, and bind_window binds both to the nine parameters that the
 * statements share. A Window splits its span at the watermark, with hourly roll-ups before it and
 * raw rows after it. The fixture writes rows through one connection and reads them through
 * another, as two processes would.
 */
#include "core/query/reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::query {
namespace {

using event::Timestamp;
using report::Place;
using report::Scope;

// A database with the schema, a read-write connection standing in for the
// agent, and a reader on it.
class ReaderTest : public ::testing::Test {
 protected:
  // The store has to come first: it creates the file and the schema, and Reader::open creates
  // neither. Its connection is kept as the writer, apart from the reader's own.
  void SetUp() override {
    auto store = store::db::Store::open(path_);
    ASSERT_TRUE(store) << store.error().message;
    writer_.emplace(std::move(store->conn));
    auto reader = Reader::open(path_);
    ASSERT_TRUE(reader) << reader.error().message;
    reader_.emplace(std::move(*reader));
  }

  // A failed ASSERT in a helper ends only the helper; the test that called it goes on.
  void write(std::string_view sql) { ASSERT_TRUE(writer_->execute_batch(sql)) << sql; }

  // Returns the first column of each row as text. After an error the test is marked as failed and
  // the rows read so far are returned.
  std::vector<std::string> texts(std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = reader_->connection().prepare(sql);
    if (!stmt) {
      ADD_FAILURE() << stmt.error().message;
      return out;
    }
    auto rows = stmt->each_row([&]() -> std::expected<void, Error> {
      auto v = stmt->get<std::string>(0);
      if (!v) return std::unexpected(v.error());
      out.push_back(*v);
      return {};
    });
    EXPECT_TRUE(rows) << rows.error().message;
    return out;
  }

  // The order of these members matters: path_ is made from dir_, and on destruction the reader and
  // the writer close their connections before the directory goes.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "sorvanel.db";
  std::optional<sqlite::Connection> writer_;
  std::optional<Reader> reader_;
};

TEST(ReaderOpen, NeverCreatesTheFile) {
  testing::TempDir dir;
  auto reader = Reader::open(dir / "sorvanel.db");
  ASSERT_FALSE(reader);
  // SQLite reports a missing file this way when it is opened without the create flag, and no empty
  // database is left behind.
  EXPECT_EQ(reader.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "sorvanel.db"));
}

TEST(ReaderOpen, ReadinessFollowsTheSchemaVersion) {
  testing::TempDir dir;
  const auto path = dir / "x.db";
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  // SQLite gives a new database the version 0, so that and anything below it mean that no schema
  // has been written. Version 1 is the one this reader knows; higher ones are newer.
  const std::pair<int, Readiness> cases[] = {{0, Readiness::Empty},
                                             {-1, Readiness::Empty},
                                             {1, Readiness::Ready},
                                             {2, Readiness::Newer},
                                             {7, Readiness::Newer}};
  for (const auto& [version, want] : cases) {
    ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = " + std::to_string(version)));
    auto reader = Reader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readiness(), want) << version;
  }
}

TEST_F(ReaderTest, DataVersionMovesOnlyWithAnotherConnectionsCommit) {
  const auto first = reader_->data_version();
  ASSERT_TRUE(first);
  EXPECT_EQ(reader_->data_version(), first);
  // The reader's own queries must not move the number, or it would take its own reading for new
  // data.
  ASSERT_TRUE(reader_->traffic_reports(Timestamp{0}));
  EXPECT_EQ(reader_->data_version(), first);
  write("INSERT INTO meta (key, value) VALUES ('k', 1)");
  const auto second = reader_->data_version();
  ASSERT_TRUE(second);
  // Only a difference is tested. SQLite gives the value no meaning beyond being equal or not
  // between two calls on one connection.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(reader_->data_version(), second);
}

TEST_F(ReaderTest, IsReadOnly) {
  auto r = reader_->connection().execute_batch("INSERT INTO meta (key, value) VALUES ('k', 1)");
  ASSERT_FALSE(r);
  // The refusal comes from SQLite itself, so even SQL run directly on the reader's connection
  // can't change the data.
  EXPECT_EQ(r.error().code, SQLITE_READONLY);
}

TEST_F(ReaderTest, KeepsSixteenStatementsAndReusesThem) {
  EXPECT_EQ(reader_->connection().cache().capacity(), 16u);
  // Three calls with the same SQL text take one place in the cache.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader_->traffic_reports(Timestamp{0}));
  EXPECT_EQ(reader_->connection().cache().size(), 1u);
  ASSERT_TRUE(reader_->app_ids_json(AppGroup{"x"}));
  ASSERT_TRUE(reader_->host_ids(Reader::HostColumn::Name, "x"));
  ASSERT_TRUE(reader_->host_ids(Reader::HostColumn::Domain, "x"));
  // One statement from the loop, one for the app ids and two for the hosts, as the name and domain
  // columns need different SQL text.
  EXPECT_EQ(reader_->connection().cache().size(), 4u);
}

TEST_F(ReaderTest, AppGroupIsADeterministicSqlFunction) {
  write(
      "INSERT INTO apps (id, team_id, signing_id, path) VALUES"
      " (1, 'T', 'com.example.mail', '/Applications/Mail.app/Contents/MacOS/Mail'),"
      " (2, 'T', 'com.example.helper', '/Applications/Mail.app/Contents/Helpers/h'),"
      " (3, '', 'tool', '/usr/local/Cellar/node/20.1.0/bin/node'),"
      " (4, 'ABC', 'tool', '')");
  // A path inside an app bundle is cut after .app, so Mail and its helper form one group. The
  // version directory in the Cellar path becomes *, so an update stays in the same group. App 4
  // has no path and is named by team and signing id.
  EXPECT_EQ(texts("SELECT g || ':' || n FROM (SELECT app_group(team_id, signing_id, path) AS g,"
                  " COUNT(*) AS n FROM apps GROUP BY g) ORDER BY 1"),
            (std::vector<std::string>{"/Applications/Mail.app:2",
                                      "/usr/local/Cellar/node/*/bin/node:1", "ABC/tool:1"}));

  // 0x800 is SQLite's flag for a deterministic function, one that gives the same result for the
  // same arguments, which lets the planner avoid repeated calls.
  EXPECT_EQ(texts("SELECT narg || ' ' || enc || ' ' || (flags & 0x800 != 0) FROM "
                  "pragma_function_list WHERE name = 'app_group'"),
            (std::vector<std::string>{"3 utf8 1"}));

  // Arguments are checked when the function runs, so the statement with NULL prepares well and
  // fails at its first step.
  auto stmt = reader_->connection().prepare("SELECT app_group('a', 'b', NULL)").value();
  auto step = stmt.step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message, "app_group: argument 3 is not text");
}

TEST_F(ReaderTest, AppIdsOfAGroup) {
  write(
      "INSERT INTO apps (id, team_id, signing_id, path) VALUES"
      " (3, 'T', 'a', '/Applications/Mail.app/Contents/MacOS/Mail'),"
      " (17, 'T', 'b', '/Applications/Mail.app/Contents/Helpers/h'),"
      " (5, '', '', '/usr/bin/curl')");
  // The map goes from app id to group, so it has three entries although two apps share a group.
  auto groups = reader_->app_groups();
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->size(), 3u);
  EXPECT_EQ(groups->at(ids::AppId{5}).text, "/usr/bin/curl");

  auto mail = reader_->app_ids_json(AppGroup{"/Applications/Mail.app"});
  ASSERT_TRUE(mail);
  // The query promises no order of ids, so both are accepted.
  EXPECT_TRUE(*mail == "[3,17]" || *mail == "[17,3]") << *mail;
  // A group without apps gives an empty JSON list, not an error; json_each then yields no ids and
  // nothing matches.
  EXPECT_EQ(reader_->app_ids_json(AppGroup{"/Applications/Other.app"}), "[]");
  EXPECT_EQ(reader_->app_ids_json(AppGroup{"/usr/bin/curl"}), "[5]");
}

TEST_F(ReaderTest, TrafficReportsSumEachMomentFromTheStart) {
  write(
      "INSERT INTO traffic VALUES (1, 1000, 1, 2), (2, 1000, 10, 20), (1, 2000, 5, 0),"
      " (1, 500, 99, 99), (3, 3000, 0, 7)");
  auto reports = reader_->traffic_reports(Timestamp{1000});
  ASSERT_TRUE(reports) << reports.error().message;
  // At 1000 the two flows add up to 1 + 10 = 11 bytes in and 2 + 20 = 22 out. The start is
  // inclusive, so 1000 counts and the row of 500 does not.
  EXPECT_EQ(*reports, (std::vector<TrafficReport>{{1000, 11, 22}, {2000, 5, 0}, {3000, 0, 7}}));
  EXPECT_EQ(reader_->traffic_reports(Timestamp{3001}), std::vector<TrafficReport>{});
}

TEST_F(ReaderTest, FilterSqlByShape) {
  write(
      "INSERT INTO apps (id, team_id, signing_id, path) VALUES (4, 'T', 's', '/usr/bin/curl');"
      "INSERT INTO hosts (id, name, domain) VALUES (7, 'www.example.com', 'example.com'),"
      " (8, 'api.example.com', 'example.com'), (9, 'printer', NULL),"
      " (10, 'CDN.Example.COM', 'Example.COM'), (11, 'Printer', NULL);"
      "INSERT INTO ips (id, addr) VALUES (12, x'c0a80001')");

  auto all = reader_->filter_sql(Filter::all());
  ASSERT_TRUE(all);
  // A condition names ?7, ?8 and ?9 even when it has no use for them, so that each statement has
  // the same nine parameters and bind_window fits all of them. The spare terms hold for whatever
  // is bound: the id lists are never NULL, and "?9 IS NULL OR 1" is true either way.
  EXPECT_EQ(all->flows_where, "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND 1)");
  EXPECT_EQ(all->hourly_where, all->flows_where);
  // In SQLite, CROSS JOIN also keeps the planner from changing the order of the tables. Filters by
  // place use a plain JOIN and leave the order to the planner.
  EXPECT_EQ(all->join, "CROSS JOIN");
  EXPECT_EQ(all->app_ids, "[]");
  EXPECT_EQ(all->host_ids, "[]");
  EXPECT_EQ(all->ip_id, std::nullopt);

  auto app = reader_->filter_sql(Filter::of_app(AppGroup{"/usr/bin/curl"}));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->flows_where,
            "f.app_id IN (SELECT value FROM json_each(?7)) AND (?8 IS NOT NULL AND (?9 IS NULL "
            "OR 1) AND 1)");
  // This is the same condition without the f. prefix, for tables that are queried without an
  // alias.
  EXPECT_EQ(app->hourly_where,
            "app_id IN (SELECT value FROM json_each(?7)) AND (?8 IS NOT NULL AND (?9 IS NULL OR "
            "1) AND 1)");
  EXPECT_EQ(app->app_ids, "[4]");
  EXPECT_EQ(app->join, "CROSS JOIN");

  auto domain = reader_->filter_sql(Filter::of_place(Place::domain("example.com")));
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->flows_where,
            "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND f.host_id IN (SELECT "
            "value FROM json_each(?8)))");
  EXPECT_EQ(domain->hourly_where,
            "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND host_id IN (SELECT "
            "value FROM json_each(?8)))");
  // Names in other letter cases are the same names (the lists' order means
  // nothing).
  auto sorted = [](const std::string& list) {
    std::vector<int> ids;
    for (std::size_t at = 1; at < list.size();) {
      std::size_t used = 0;
      ids.push_back(std::stoi(list.substr(at), &used));
      at += used + 1;
    }
    std::ranges::sort(ids);
    return ids;
  };
  EXPECT_EQ(sorted(domain->host_ids), (std::vector<int>{7, 8, 10}));
  EXPECT_EQ(domain->join, "JOIN");

  auto host = reader_->filter_sql(Filter::of_place(Place::host("printer")));
  ASSERT_TRUE(host);
  EXPECT_EQ(sorted(host->host_ids), (std::vector<int>{9, 11}));
  // A host and a domain differ only in the ids bound to ?8, so both can use the same cached
  // statement.
  EXPECT_EQ(host->flows_where, domain->flows_where);
  // An unknown name gives an empty list and so selects no flow, instead of dropping the condition
  // and selecting all.
  EXPECT_EQ(reader_->filter_sql(Filter::of_place(Place::host("nobody")))->host_ids, "[]");

  auto addr =
      reader_->filter_sql(Filter::of_place(Place::address(*net::IpAddr::parse("192.168.0.1"))));
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->ip_id, 12);
  // An address stands only for flows without a host name; a flow with a name belongs to the place
  // of that name.
  EXPECT_EQ(addr->flows_where,
            "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND f.host_id IS NULL AND "
            "f.ip_id = ?9)");
  EXPECT_EQ(addr->hourly_where,
            "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND host_id IS NULL AND "
            "ip_id = ?9)");
  // An address that was never stored gets the id -1, which no row has, so the filter selects
  // nothing. An empty ip_id would mean that the filter doesn't use one.
  EXPECT_EQ(
      reader_->filter_sql(Filter::of_place(Place::address(*net::IpAddr::parse("::1"))))->ip_id, -1);

  // The DNS and discovery classes select by port, name and address; which
  // flows that gives is FilteredStatementsSelectTheirFlows's.
  for (const Place& p : {Place::dns(), Place::discovery()}) {
    auto by_class = reader_->filter_sql(Filter::of_place(p));
    ASSERT_TRUE(by_class);
    EXPECT_TRUE(by_class->flows_where.starts_with(
        "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND (CASE WHEN COALESCE(f.port"))
        << by_class->flows_where;
    EXPECT_TRUE(by_class->hourly_where.starts_with(
        "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND (CASE WHEN COALESCE(port"))
        << by_class->hourly_where;
    // The classes are decided in the SQL itself, so no ids are looked up for them.
    EXPECT_EQ(by_class->host_ids, "[]");
    EXPECT_EQ(by_class->ip_id, std::nullopt);
    EXPECT_EQ(by_class->join, "JOIN");
  }
  auto unknown = reader_->filter_sql(Filter::of_place(Place::unknown()));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->hourly_where,
            "?7 IS NOT NULL AND (?8 IS NOT NULL AND (?9 IS NULL OR 1) AND host_id IS NULL AND "
            "ip_id IS NULL)");
}

TEST_F(ReaderTest, FilteredStatementsSelectTheirFlows) {
  write(
      "INSERT INTO apps (id, team_id, signing_id, path) VALUES (1, '', '', '/usr/bin/curl'),"
      " (2, '', '', '/usr/bin/wget');"
      "INSERT INTO hosts (id, name, domain) VALUES (7, 'www.example.com', 'example.com'),"
      " (8, 'DNS.Google', 'DNS.Google'), (9, 'x.dns.google', 'dns.google');"
      "INSERT INTO ips (id, addr) VALUES (12, x'c0a80001'), (13, x'08080808'),"
      " (14, x'e00000fb'), (15, x'effffffa'), (16, x'c0a801ff');"
      "INSERT INTO flows (id, app_id, ip_id, host_id, port, protocol, direction, started_ms,"
      " host_source) VALUES"
      " (100, 1, 12, 7, NULL, 6, 2, 1000, 'observed'), (101, 1, 12, NULL, NULL, 6, 2, 1000,"
      " 'unknown'), (102, 2, NULL, NULL, NULL, 6, 2, 1000, 'unknown'),"
      // DNS: a DNS port, a public resolver on 443 (also on a multicast address).
      " (103, 2, 13, NULL, 53, 17, 2, 1000, 'unknown'), (104, 2, 13, 8, 443, 6, 2, 1000,"
      " 'observed'), (105, 2, 14, 9, 443, 6, 2, 1000, 'observed'),"
      // Discovery: the mDNS port (with a resolver's name too), multicast and
      // broadcast addresses.
      " (106, 2, 14, NULL, 5353, 17, 2, 1000, 'unknown'), (107, 2, 13, 9, 5353, 17, 2, 1000,"
      " 'observed'), (108, 2, 15, NULL, 1900, 17, 2, 1000, 'unknown'),"
      " (109, 2, 16, 7, 443, 6, 2, 1000, 'observed')");
  // Runs the filter's condition on the flows table and returns the matching ids as one
  // comma-separated text, in order of id.
  auto ids_of = [&](const Filter& filter) {
    const FilterSql sql = reader_->filter_sql(filter).value();
    const Window window{.from = Timestamp{0},
                        .to = Timestamp{2000},
                        .buckets = 1,
                        .raw_start = Timestamp{0},
                        .watermark = Timestamp{0}};
    // The inner query uses only ?2 and ?4 of the window, so the outer WHERE names ?1, ?3, ?5 and
    // ?6 to make up the nine parameters. The inner table needs the alias f, as flows_where uses
    // it.
    auto stmt = reader_->connection().cached(
        "SELECT group_concat(f.id) FROM (SELECT f.id FROM flows f WHERE f.started_ms >= ?4 AND "
        "f.started_ms < ?2 AND " +
        sql.flows_where + " ORDER BY f.id) f WHERE ?1 + ?3 + ?5 + ?6 IS NOT NULL");
    EXPECT_TRUE(stmt);
    EXPECT_EQ((*stmt)->parameter_count(), 9);
    EXPECT_TRUE(bind_window(**stmt, window, sql));
    EXPECT_EQ((*stmt)->step(), true);
    // group_concat over no rows is NULL, so the value is read as optional and turned into an empty
    // text.
    return (*stmt)->get<std::optional<std::string>>(0).value().value_or("");
  };
  EXPECT_EQ(ids_of(Filter::all()), "100,101,102,103,104,105,106,107,108,109");
  EXPECT_EQ(ids_of(Filter::of_app(AppGroup{"/usr/bin/curl"})), "100,101");
  // Flow 109 is found by its name here and by its address under discovery below, so the filters of
  // two places can overlap.
  EXPECT_EQ(ids_of(Filter::of_place(Place::domain("example.com"))), "100,109");
  EXPECT_EQ(ids_of(Filter::of_place(Place::address(*net::IpAddr::parse("192.168.0.1")))), "101");
  EXPECT_EQ(ids_of(Filter::of_place(Place::address(*net::IpAddr::parse("10.0.0.1")))), "");
  EXPECT_EQ(ids_of(Filter::of_place(Place::unknown())), "102");
  // A resolver's name wins over a multicast address (105), but the mDNS port wins over the name
  // (107).
  EXPECT_EQ(ids_of(Filter::of_place(Place::dns())), "103,104,105");
  EXPECT_EQ(ids_of(Filter::of_place(Place::discovery())), "106,107,108,109");
}

TEST_F(ReaderTest, WindowUsesTheWatermarkOnlyForBucketsOfAnHourOrMore) {
  constexpr std::int64_t kDay = 24 * kHourMs;
  auto no_mark = reader_->window(Timestamp{0}, Timestamp{kDay}, 24);
  ASSERT_TRUE(no_mark);
  // A missing aggregated_until reads as 0, so all rows count as raw.
  EXPECT_EQ(no_mark->watermark.ms, 0);  // no aggregation yet

  write("INSERT INTO meta (key, value) VALUES ('aggregated_until', 14 * 3600000)");
  struct Case {
    std::int64_t from, to;
    std::uint64_t buckets;
    std::uint64_t want_buckets;
    std::int64_t want_watermark, want_raw_start;
  };
  // Hourly rows can't be split, so a bucket must last at least an hour to use them. A day in 25
  // buckets gives 57.6 minutes each, and the last case is one millisecond short. raw_start is the
  // later of from and the watermark: a window from 15:00 starts its raw part there and not at
  // 14:00.
  const Case cases[] = {
      {0, kDay, 24, 24, 14 * kHourMs, 14 * kHourMs},  // buckets of exactly one hour
      {0, kDay, 25, 25, 0, 0},                        // shorter buckets: raw rows only
      {0, kDay, 0, 1, 14 * kHourMs, 14 * kHourMs},    // no buckets count as one
      {0, kDay, 1, 1, 14 * kHourMs, 14 * kHourMs},
      {15 * kHourMs, 17 * kHourMs, 2, 2, 14 * kHourMs, 15 * kHourMs},
      {0, kHourMs - 1, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    auto w = reader_->window(Timestamp{c.from}, Timestamp{c.to}, c.buckets);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->buckets, c.want_buckets) << c.buckets;
    EXPECT_EQ(w->watermark.ms, c.want_watermark) << c.buckets;
    EXPECT_EQ(w->raw_start.ms, c.want_raw_start) << c.buckets;
  }
}

TEST_F(ReaderTest, HourlyAndRawPartsMeetAtTheWatermark) {
  // from = 10:30, W = 14:00: hours 11, 12 and 13 come from the roll-ups, raw
  // rows from 14:00 on, and the half hour from 10:30 to 11:00, which no
  // hourly row of the window holds, from the raw rows as well.
  write("INSERT INTO meta (key, value) VALUES ('aggregated_until', 14 * 3600000)");
  // Hour 10 starts before the window and hour 14 at the watermark, so both rows are bait that the
  // hourly part must leave out.
  for (int h = 10; h <= 14; ++h) {
    write("INSERT INTO traffic_hourly (hour_ms, app_id, flows, bytes_in, bytes_out) VALUES (" +
          std::to_string(h) + " * 3600000, 1, 1, 0, 0)");
  }
  constexpr std::int64_t kMinute = 60'000;
  // In minutes these are 615, 630, 659, 660, 839, 840, 1200 and 1201. 615 lies before the start.
  // The end, 1200, is inclusive, so only 1201 lies after it.
  for (const std::int64_t t : {10 * 60 + 15, 10 * 60 + 30, 10 * 60 + 59, 11 * 60, 13 * 60 + 59,
                               14 * 60, 20 * 60, 20 * 60 + 1}) {
    write("INSERT INTO traffic VALUES (1, " + std::to_string(t * kMinute) + ", 1, 1)");
  }
  // For the filter of all flows the hourly condition names no column, so it fits the traffic table
  // in the raw query as well.
  const FilterSql sql = reader_->filter_sql(Filter::all()).value();
  // Returns two texts: the hours taken from the roll-ups and the minutes taken from raw rows. ?6
  // is the length of an hour in ms, so hour_ms / ?6 gives the hour's number.
  auto parts = [&](std::int64_t from_minute, std::uint64_t buckets) {
    const Window w = reader_->window(Timestamp{from_minute * kMinute}, Timestamp{20 * kHourMs},
                                     buckets).value();
    std::vector<std::string> out;
    for (const std::string& text :
         {"SELECT group_concat(hour_ms / ?6) FROM (SELECT hour_ms FROM traffic_hourly WHERE " +
              std::string(kHourlyRange) + " AND " + sql.hourly_where + " ORDER BY hour_ms)",
          "SELECT group_concat(time_ms / 60000) FROM (SELECT time_ms FROM traffic WHERE " +
              raw_range_sql("time_ms", "?1", "?2", "?4", "?6") + " AND " + sql.hourly_where +
              " ORDER BY time_ms)"}) {
      auto stmt = reader_->connection().cached(text);
      EXPECT_TRUE(stmt);
      EXPECT_TRUE(bind_window(**stmt, w, sql));
      EXPECT_EQ((*stmt)->step(), true);
      out.push_back((*stmt)->get<std::optional<std::string>>(0).value().value_or(""));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // 660 and 839 are missing from the raw part because hours 11 and 13 already hold them; listing
  // them again would count their bytes twice.
  EXPECT_EQ(parts(10 * 60 + 30, 1), (V{"11,12,13", "630,659,840,1200"}));
  // A start on the hour leaves nothing before the first hour.
  EXPECT_EQ(parts(11 * 60, 1), (V{"11,12,13", "840,1200"}));
  // Buckets under an hour: raw rows only, from the start.
  EXPECT_EQ(parts(10 * 60 + 30, 10), (V{"", "630,659,660,839,840,1200"}));
}

TEST_F(ReaderTest, BucketAndPortClassExpressions) {
  // ?1 to ?3 are the window's start, end and number of buckets. The last four parameters are named
  // only so that all nine can be bound.
  auto stmt = reader_->connection()
                  .prepare("SELECT " + bucket_sql("?4") + ", " + port_class_sql("?5") +
                           " WHERE ?6 + ?7 + ?8 + ?9 IS NOT NULL")
                  .value();
  struct Case {
    std::int64_t time;
    std::optional<std::int64_t> port;
    std::int64_t want_bucket;
    std::int64_t want_class;
  };
  // Window 0..1000 in 4 buckets.
  const Case cases[] = {{0, 443, 0, 0},
                        {250, 53, 1, 1},
                        {999, 853, 3, 1},
                        {1000, 5353, 4, 2},
                        {-10, std::nullopt, 0, 0}};
  for (const Case& c : cases) {
    // SQLite refuses new values on a statement that has been stepped and not reset.
    stmt.reset();
    ASSERT_TRUE(stmt.bind_all(0, 1000, 4, c.time, c.port, 0, 0, 0, 0));
    ASSERT_EQ(stmt.step(), true);
    EXPECT_EQ(stmt.get<std::int64_t>(0), c.want_bucket) << c.time;
    EXPECT_EQ(stmt.get<std::int64_t>(1), c.want_class) << c.time;
  }
  // Brings the bucket of a row at the very end back into the last one, so the result can index an
  // array of that many buckets.
  EXPECT_EQ(clamp_bucket(4, 4), 3u);
  EXPECT_EQ(clamp_bucket(-1, 4), 0u);
  EXPECT_EQ(clamp_bucket(2, 4), 2u);
}

TEST_F(ReaderTest, DestinationScopesAndLocalPrefixes) {
  // Several rows can't be used and must be skipped without an error: the text that is no address,
  // the kind 'other' and the 16-byte network, as a prefix has eight bytes.
  write(
      "INSERT INTO destinations VALUES"
      " ('internet', 'name', 'example.com', 1, 2),"
      " ('local', 'name', 'example.com', 1, 2),"
      " ('local', 'name', 'printer', 1, 2),"
      " ('unknown', 'name', 'printer', 1, 2),"
      " ('internet', 'name', 'Example.NET', 1, 2),"
      " ('local', 'name', 'example.net', 1, 2),"
      " ('local', 'ip', '192.168.1.20', 1, 2),"
      " ('unknown', 'ip', '2001:db8::1', 1, 2),"
      " ('internet', 'ip', 'not an address', 1, 2),"
      " ('internet', 'other', 'x', 1, 2),"
      " ('unknown', 'unknown', '', 1, 2);"
      "INSERT INTO local_networks VALUES (x'20010db800000001', 5),"
      " (x'20010db8000000020000000000000000', 5)");
  auto scopes = reader_->destination_scopes();
  ASSERT_TRUE(scopes) << scopes.error().message;
  // Nine usable rows become six places. Where rows of one place disagree, Local wins in whichever
  // order they come; the scope 'unknown' counts as Internet.
  const PlaceScopes want = {
      {Place::domain("example.com"), Scope::Local},  // the 'local' row comes last
      {Place::host("printer"), Scope::Local},  // local wins over a later 'unknown' row
      {Place::domain("example.net"), Scope::Local},  // in any letter case
      {Place::address(*net::IpAddr::parse("192.168.1.20")), Scope::Local},
      {Place::address(*net::IpAddr::parse("2001:db8::1")), Scope::Internet},
      {Place::unknown(), Scope::Internet},
  };
  EXPECT_EQ(scopes->recorded, want);
  EXPECT_EQ(scopes->local.size(), 1u);
  EXPECT_TRUE(scopes->local.contains(*net::IpAddr::parse("2001:db8:0:1::5")));
  // This address starts with the same eight bytes as the 16-byte row, so it would be found if that
  // row were cut short instead of skipped.
  EXPECT_FALSE(scopes->local.contains(*net::IpAddr::parse("2001:db8:0:2::5")));
}

TEST_F(ReaderTest, ErrorsComeBackUnchanged) {
  // The table is dropped through the writer after the reader was opened, so the failure arises in
  // the query and SQLite's own message must reach the caller.
  write("DROP TABLE local_networks");
  auto scopes = reader_->destination_scopes();
  ASSERT_FALSE(scopes);
  EXPECT_EQ(scopes.error().message, "no such table: local_networks");
}

}  // namespace
}  // namespace sorvanel_core::query
