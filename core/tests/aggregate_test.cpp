#include "core/aggregate/aggregate.h"

#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/tests/stderr_file.h"
#include "core/tests/temp_dir.h"
#include "core/tests/text_rows.h"

namespace sorvanel_core::aggregate {
namespace {

using event::Timestamp;
constexpr std::int64_t H = kHourMs;
// A day boundary in 2023, so that hours and days are easy to read.
constexpr std::int64_t kDay0 = 1'700'006'400'000;

class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = store::db::Store::open(dir_ / "sorvanel.db");
    ASSERT_TRUE(store) << store.error().message;
    conn_.emplace(std::move(store->conn));
    exec("INSERT INTO apps(id, team_id, signing_id, path) VALUES (1, '', '', '/usr/bin/a'), (2, 'T', 's', '')");
  }

  void exec(const std::string& sql) {
    auto r = conn_->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }
  std::int64_t value(const std::string& sql) {
    auto v = conn_->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(-1) : -2;
  }

  // A flow of `app` started at `start`, ended at `end` (or open), with a
  // byte report of (in, out) at each of `reports`.
  void flow(std::int64_t id, int app, std::int64_t start, std::optional<std::int64_t> end,
            const std::vector<std::int64_t>& reports, const char* verdict = "allow") {
    exec("INSERT INTO flows(id, app_id, port, protocol, direction, started_ms, ended_ms, host_source, verdict)"
         " VALUES (" + std::to_string(id) + ", " + std::to_string(app) + ", 443, 6, 2, " +
         std::to_string(start) + ", " + (end ? std::to_string(*end) : "NULL") + ", 'unknown', '" + verdict + "')");
    for (std::int64_t t : reports) {
      exec("INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out) VALUES (" + std::to_string(id) +
           ", " + std::to_string(t) + ", 100, 10)");
    }
  }

  std::expected<void, sqlite::Error> pass(std::int64_t now) {
    return run_at(*conn_, std::chrono::seconds(1), Timestamp{now},
                  [this](std::chrono::milliseconds d) { sleeps_.push_back(d); });
  }

  sorvanel_core::testing::TempDir dir_;
  std::optional<sqlite::Connection> conn_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(AggregateTest, OnlySettledHoursAreRolled) {
  flow(1, 1, kDay0 + 5 * H + 100, kDay0 + 5 * H + 200, {kDay0 + 5 * H + 150});
  // Nine minutes into the next hour: not yet settled.
  ASSERT_TRUE(pass(kDay0 + 6 * H + 540'000));
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic_hourly"), 0);
  EXPECT_FALSE(aggregated_until(*conn_).value());
  // Exactly ten minutes past: the hour is rolled and the watermark is the next hour.
  ASSERT_TRUE(pass(kDay0 + 6 * H + 600'000));
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic_hourly"), 1);
  EXPECT_EQ(aggregated_until(*conn_).value(), Timestamp{kDay0 + 6 * H});
  EXPECT_EQ(value("SELECT flows * 1000000 + bytes_in * 1000 + bytes_out FROM traffic_hourly"),
            1'100'010);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(AggregateTest, ThreeDaysRollOneDayPerTransaction) {
  // A flow every hour of three days, each reporting in its own hour and the next.
  std::int64_t id = 1;
  for (std::int64_t h = 0; h < 72; h += 1) {
    if (h == 30) continue;  // an hour without any raw row
    flow(id, static_cast<int>(1 + id % 2), kDay0 + h * H + 1000, kDay0 + h * H + 2000,
         {kDay0 + h * H + 1500, kDay0 + (h + 1) * H + 10});
    ++id;
  }
  const std::int64_t now = kDay0 + 72 * H + 700'000;  // E = kDay0 + 72 h
  int commits = 0;
  sqlite3_commit_hook(conn_->handle(), [](void* n) { ++*static_cast<int*>(n); return 0; }, &commits);
  ASSERT_TRUE(pass(now));
  sqlite3_commit_hook(conn_->handle(), nullptr, nullptr);
  EXPECT_EQ(aggregated_until(*conn_).value(), Timestamp{kDay0 + 72 * H});
  EXPECT_EQ(sleeps_.size(), 2u);  // three day-long transactions, 1 s apart
  EXPECT_EQ(sleeps_[0], std::chrono::seconds(1));
  // Every byte counted once in the hourly rows, every flow once.
  EXPECT_EQ(value("SELECT SUM(flows) FROM traffic_hourly"), 71);
  EXPECT_EQ(value("SELECT SUM(bytes_in) FROM traffic_hourly"), 100 * 2 * 71 - 100);  // the last report is at 72 h
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic_hourly WHERE hour_ms = " + std::to_string(kDay0 + 30 * H) +
                  " AND flows = 0"), 1);  // only the late report of hour 29's flow
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic_hourly WHERE last_started_ms IS NULL AND flows > 0"), 0);
  // Only the first report is older than 72 hours.
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic"), 141);
  EXPECT_GE(commits, 3);
}

TEST_F(AggregateTest, DeletesOldRawRowsInBatches) {
  // 25,000 reports of one ended flow, and a flow that never ended.
  flow(1, 1, kDay0, kDay0 + 10, {});
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24999) "
       "INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out) SELECT 1, " + std::to_string(kDay0) +
       " + i, 1, 1 FROM n");
  flow(2, 2, kDay0 + 5, std::nullopt, {});
  int deletes = 0;
  sqlite3_trace_v2(conn_->handle(), SQLITE_TRACE_STMT,
                   [](unsigned, void* n, void* stmt, void* text) {
                     // Triggers that a statement runs are reported as comments.
                     if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
                     const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                     if (std::string_view(sql).starts_with("DELETE FROM traffic")) ++*static_cast<int*>(n);
                     return 0;
                   },
                   &deletes);
  // Nothing settled yet, no watermark: nothing is deleted.
  ASSERT_TRUE(pass(kDay0 + H));
  EXPECT_EQ(deletes, 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic"), 25'000);

  const std::int64_t now = kDay0 + 4 * 24 * H;
  ASSERT_TRUE(pass(now));
  sqlite3_trace_v2(conn_->handle(), 0, nullptr, nullptr);
  EXPECT_EQ(deletes, 4);  // 10,000, 10,000, 5,000 and one that deletes none
  EXPECT_EQ(value("SELECT SUM(bytes_in) FROM traffic_hourly"), 25'000);
  EXPECT_EQ(value("SELECT COUNT(*) FROM traffic"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) * 10 + MAX(id) FROM flows"), 12);  // not ended: kept however old

  // A report that arrives after its hour was rolled is never rolled; it is
  // deleted with the other old rows. A young report stays.
  exec("INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out) VALUES (2, " + std::to_string(kDay0 + 5) +
       ", 7, 7), (2, " + std::to_string(now - H) + ", 9, 9)");
  ASSERT_TRUE(pass(now + 1));
  EXPECT_EQ(value("SELECT SUM(bytes_in) FROM traffic_hourly"), 25'000);
  EXPECT_EQ(value("SELECT COUNT(*) * 10 + MAX(bytes_in) FROM traffic"), 19);
}

// Sixty flows over three hours in many groups (two programs, addresses and
// host names or none, two ports, both verdicts, a rule or none), each
// reporting twice, in its own hour and a later one.
std::string many_groups() {
  const std::string day0 = std::to_string(kDay0);
  const std::string h = std::to_string(H);
  return "INSERT INTO hosts(id, name, domain) VALUES (1, 'a.example', 'example'), (2, 'b.example', 'example');"
         "INSERT INTO ips(id, addr) VALUES (1, x'01020304'), (2, x'05060708');"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)"
         " INSERT INTO flows(id, app_id, ip_id, host_id, rule_id, port, protocol, direction, started_ms,"
         " ended_ms, host_source, verdict) SELECT i + 1, i % 2 + 1, NULLIF(i % 3, 0), NULLIF(i % 5 % 3, 0),"
         " NULLIF(i % 6, 1), CASE i % 4 WHEN 0 THEN 80 ELSE 443 END, 6, 2, " + day0 + " + i * " + h +
         " / 20, " + day0 + " + i * " + h + " / 20 + 1000, 'unknown', CASE i % 7 WHEN 0 THEN 'deny' ELSE"
         " 'allow' END FROM n;"
         "INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out) SELECT id, started_ms + k * 1700000,"
         " id * 10 + k, k FROM flows, (SELECT 1 AS k UNION ALL SELECT 2);";
}

TEST_F(AggregateTest, SlicedRollUpGivesTheWholeOnesRowsAndGoesOnAfterAStop) {
  const std::int64_t now = kDay0 + 5 * H + 600'000;
  const auto hourly = [](sqlite::Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT hour_ms, app_id, ip_id, host_id, port, verdict, rule_id, flows, last_started_ms,"
        " bytes_in, bytes_out FROM traffic_hourly ORDER BY 1, 2, 3, 4, 5, 6, 7");
    EXPECT_TRUE(stmt);
    return sorvanel_core::testing::text_rows(*stmt);
  };
  const auto database = [&](const char* name) {
    auto store = store::db::Store::open(dir_ / name);
    EXPECT_TRUE(store) << store.error().message;
    EXPECT_TRUE(store->conn.execute_batch(
        "INSERT INTO apps(id, team_id, signing_id, path) VALUES (1, '', '', '/usr/bin/a'), (2, 'T', 's', '')"));
    EXPECT_TRUE(store->conn.execute_batch(many_groups()));
    return std::move(store->conn);
  };
  const auto no_sleep = [](std::chrono::milliseconds) {};

  sqlite::Connection whole = database("whole.db");
  ASSERT_TRUE(run_at(whole, std::chrono::seconds(1), Timestamp{now}, no_sleep, Slicing{0, {}}));
  const std::vector<std::string> want = hourly(whole);
  ASSERT_GT(want.size(), 40u);
  EXPECT_EQ(aggregated_until(whole).value(), Timestamp{kDay0 + 5 * H});

  // Seven rows per slice, each its own write transaction, a gap between two.
  sqlite::Connection sliced = database("sliced.db");
  int commits = 0;
  sqlite3_commit_hook(sliced.handle(), [](void* n) { ++*static_cast<int*>(n); return 0; }, &commits);
  std::vector<std::chrono::milliseconds> gaps;
  ASSERT_TRUE(run_at(sliced, std::chrono::seconds(1), Timestamp{now},
                     [&](std::chrono::milliseconds d) { gaps.push_back(d); },
                     Slicing{7, std::chrono::milliseconds(150)}));
  sqlite3_commit_hook(sliced.handle(), nullptr, nullptr);
  const std::size_t slices = (want.size() + 6) / 7;
  EXPECT_EQ(gaps, std::vector<std::chrono::milliseconds>(slices - 1, std::chrono::milliseconds(150)));
  EXPECT_GE(commits, static_cast<int>(slices));
  EXPECT_EQ(hourly(sliced), want);
  EXPECT_EQ(aggregated_until(sliced).value(), Timestamp{kDay0 + 5 * H});

  // Another writer holds the database after the third slice, so the fourth
  // fails: three slices' rows are there and the watermark has not moved.
  sqlite::Connection stopped = database("stopped.db");
  auto other = sqlite::Connection::open(dir_ / "stopped.db", SQLITE_OPEN_READWRITE).value();
  int gap_count = 0;
  const auto hold_after_third = [&](std::chrono::milliseconds) {
    if (++gap_count != 3) return;
    ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
    sqlite3_busy_timeout(stopped.handle(), 0);
  };
  auto failed = run_at(stopped, std::chrono::seconds(1), Timestamp{now}, hold_after_third, Slicing{7, {}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_busy()) << failed.error().message;
  ASSERT_TRUE(other.execute_batch("ROLLBACK"));
  sqlite3_busy_timeout(stopped.handle(), sqlite::kBusyTimeoutMs);
  EXPECT_EQ(hourly(stopped).size(), 21u);
  EXPECT_FALSE(aggregated_until(stopped).value());
  // The next pass goes on and counts nothing twice.
  ASSERT_TRUE(run_at(stopped, std::chrono::seconds(1), Timestamp{now}, no_sleep, Slicing{7, {}}));
  EXPECT_EQ(hourly(stopped), want);
  EXPECT_EQ(aggregated_until(stopped).value(), Timestamp{kDay0 + 5 * H});
}

TEST(AggregateThread, ADatabaseItCannotOpenIsNamedAndTheThreadEnds) {
  testing::TempDir dir;
  const auto database = dir / "missing" / "sorvanel.db";
  testing::StderrFile err;
  spawn(database);
  EXPECT_EQ(err.wait_for_lines(1), "Aggregation stopped, cannot open the database " + database.string() +
                                       ": unable to open database file\n");
}

}  // namespace
}  // namespace sorvanel_core::aggregate
