// The generated traffic database of the reader's benchmark: rows as the
// writer and the aggregation leave them.
#include "tools/reader-db/reader_db.h"

#include <gtest/gtest.h>

#include "core/query/reader.h"
#include "core/sqlite/connection.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_tools::reader_db {
namespace {

using sorvanel_core::sqlite::Connection;

class ReaderDbTest : public ::testing::Test {
 protected:
  std::int64_t value(Connection& conn, const std::string& sql) {
    auto v = conn.query_int64(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? v->value_or(-1) : -2;
  }

  sorvanel_core::testing::TempDir dir_;
  Scale scale_ = Scale::small();
};

TEST_F(ReaderDbTest, SmallDatabaseHoldsWhatTheWriterAndAggregationWouldLeave) {
  const auto path = dir_.path() / "small.db";
  ASSERT_TRUE(make(path, scale_));
  auto conn = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn) << conn.error().message;
  const std::int64_t start = scale_.end_ms - std::int64_t{scale_.hours} * 3'600'000;

  EXPECT_EQ(value(*conn, "SELECT COUNT(*) FROM flows"),
            std::int64_t{scale_.hours} * scale_.flows_per_hour);
  EXPECT_EQ(value(*conn, "PRAGMA user_version"), 1);
  // Every row inside the history and inside its flow, in the order of time.
  EXPECT_EQ(value(*conn, "SELECT COUNT(*) FROM traffic t JOIN flows f ON f.id = t.flow_id "
                         "WHERE t.time_ms <= f.started_ms OR t.time_ms > f.ended_ms OR "
                         "t.time_ms < " + std::to_string(start) + " OR t.time_ms > " +
                         std::to_string(scale_.end_ms)),
            0);
  EXPECT_EQ(value(*conn, "SELECT COUNT(*) FROM traffic a JOIN traffic b ON b.rowid = a.rowid + 1 "
                         "WHERE b.time_ms < a.time_ms"),
            0);
  // A flow's totals are the sums of its rows.
  EXPECT_EQ(value(*conn, "SELECT COUNT(*) FROM flows f WHERE f.bytes_in IS NOT "
                         "(SELECT SUM(bytes_in) FROM traffic WHERE flow_id = f.id)"),
            value(*conn, "SELECT COUNT(*) FROM flows f WHERE NOT EXISTS "
                         "(SELECT 1 FROM traffic WHERE flow_id = f.id) AND f.bytes_in = 0"));
  // The settled hours are rolled up: their hourly rows hold the raw bytes
  // and flows of those hours.
  const std::int64_t watermark =
      value(*conn, "SELECT value FROM meta WHERE key = 'aggregated_until'");
  EXPECT_EQ(watermark, scale_.end_ms - 3'600'000);
  const std::string before = std::to_string(watermark);
  EXPECT_EQ(value(*conn, "SELECT SUM(bytes_in) FROM traffic_hourly"),
            value(*conn, "SELECT SUM(bytes_in) FROM traffic WHERE time_ms < " + before));
  EXPECT_EQ(value(*conn, "SELECT SUM(flows) FROM traffic_hourly"),
            value(*conn, "SELECT COUNT(*) FROM flows WHERE started_ms < " + before));
  // DNS, multicast DNS, local devices and named and unnamed internet flows.
  EXPECT_EQ(value(*conn, "SELECT COUNT(DISTINCT port IN (53, 5353)) FROM flows"), 2);
  EXPECT_EQ(value(*conn, "SELECT COUNT(DISTINCT host_source) FROM flows"), 4);
  EXPECT_EQ(value(*conn, "SELECT COUNT(DISTINCT scope) FROM destinations"), 2);

  auto reader = sorvanel_core::query::Reader::open(path);
  ASSERT_TRUE(reader);
  auto report = reader->report(sorvanel_core::query::Filter::all(),
                               sorvanel_core::event::Timestamp{start},
                               sorvanel_core::event::Timestamp{scale_.end_ms}, 4);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->groups.empty());
}

TEST_F(ReaderDbTest, SizeTellsTheRowsAndTheHistoryOfADatabaseEndingWhereAsked) {
  // An end inside an hour, as the tool's default (now) is.
  scale_.end_ms = 1'765'702'800'000 + 37 * 60'000;
  const auto path = dir_.path() / "small.db";
  ASSERT_TRUE(make(path, scale_));
  auto conn = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn) << conn.error().message;
  const auto size = size_of(path);
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(size->flows, std::int64_t{scale_.hours} * scale_.flows_per_hour);
  EXPECT_EQ(size->traffic_rows, value(*conn, "SELECT COUNT(*) FROM traffic"));
  EXPECT_GT(size->traffic_rows, 0);
  EXPECT_EQ(size->hourly_rows, value(*conn, "SELECT COUNT(*) FROM traffic_hourly"));
  EXPECT_GT(size->hourly_rows, 0);
  EXPECT_EQ(size->file_bytes, std::filesystem::file_size(path));
  // The history ends in the hour of its end, and its rows start in its first
  // hour.
  EXPECT_LE(size->last_ms, scale_.end_ms);
  EXPECT_GT(size->last_ms, scale_.end_ms - 37 * 60'000);
  EXPECT_GE(size->first_ms, scale_.end_ms - std::int64_t{scale_.hours} * 3'600'000);
  EXPECT_LT(size->first_ms, scale_.end_ms - std::int64_t{scale_.hours - 1} * 3'600'000);
  EXPECT_FALSE(size_of(dir_.path() / "missing.db"));
}

TEST_F(ReaderDbTest, CachedDatabaseIsMadeOnceAndNamedByItsScaleAndVersion) {
  auto first = cached(dir_.path() / "cache", scale_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->filename(), scale_.file_name());
  EXPECT_NE(scale_.file_name().find("v" + std::to_string(kGeneratorVersion) + "-"),
            std::string::npos);
  const auto written = std::filesystem::last_write_time(*first);
  auto again = cached(dir_.path() / "cache", scale_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(std::filesystem::last_write_time(*again), written);
  Scale other = scale_;
  other.flows_per_hour += 1;
  EXPECT_NE(other.file_name(), scale_.file_name());
}

}  // namespace
}  // namespace sorvanel_tools::reader_db
