/*
 * Runs the SQLite wrapper against real databases: in memory for statements, the statement cache
 * and transactions, and in temporary folders for file modes, open failures and memory mapping.
 * Each test opens its own connection, so nothing carries over from one to the next. Statements are
 * prepared or borrowed, bound, stepped to a row and read by column. Where a call should fail, the
 * test checks the error's kind, code or message, so those are part of what callers may rely on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/tests/mappings.h"
#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_core::sqlite {
namespace {

// A ":memory:" database belongs to its connection alone, so each call gives an empty one that ends
// with the returned object. The check is an EXPECT because gtest's ASSERT macros only work in
// functions that return void.
Connection memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

using sorvanel_platform::testing::mode_of;

TEST(StatementCache, ReusesStatementsAndDropsTheLeastRecentlyUsed) {
  // The cache size of 2 makes the third distinct text force an eviction.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE, 2);
  ASSERT_TRUE(conn);
  // The borrowed statement goes back to the cache when the lambda returns, so the handle serves
  // only to compare identities and must not be stepped.
  auto handle_of = [&](std::string_view sql) {
    auto stmt = conn->cached(sql);
    EXPECT_TRUE(stmt);
    return (*stmt)->handle();
  };
  const sqlite3_stmt* a = handle_of("SELECT 1");
  const sqlite3_stmt* b = handle_of("SELECT 2");
  EXPECT_EQ(conn->cache().size(), 2u);
  EXPECT_EQ(handle_of("SELECT 1"), a);  // hit; now the most recent
  handle_of("SELECT 3");                // pushes out SELECT 2
  EXPECT_EQ(conn->cache().size(), 2u);
  EXPECT_EQ(handle_of("SELECT 1"), a);
  // Looks with take, because cached would prepare a missing text anew and hide the eviction.
  // SELECT 1 was used again after SELECT 2, so SELECT 2 was the oldest when SELECT 3 came in.
  EXPECT_TRUE(conn->cache().take("SELECT 3").has_value());
  EXPECT_FALSE(conn->cache().take("SELECT 2").has_value());
  (void)b;
}

TEST(StatementCache, LendsOneStatementPerUserAndResetsItOnReturn) {
  Connection conn = memory();
  auto first = conn.cached("SELECT ?1");
  auto second = conn.cached("SELECT ?1");
  ASSERT_TRUE(first && second);
  // Both are on loan at once. With a shared handle, binding or stepping one would disturb the
  // other.
  EXPECT_NE((*first)->handle(), (*second)->handle());
  // Leaves the statement with a bound value and in the middle of its rows, so its return has both
  // to undo.
  ASSERT_TRUE((*first)->bind(1, 7));
  ASSERT_EQ((*first)->step(), true);
  { CachedStatement done = std::move(*first); }
  auto again = conn.cached("SELECT ?1");
  ASSERT_TRUE(again);
  ASSERT_EQ((*again)->step(), true);
  EXPECT_TRUE((*again)->is_null(0));  // bindings were cleared
}

TEST(Statement, ChecksStorageClassesAndRanges) {
  Connection conn = memory();
  // The columns count from 0: 300 fits an int64 but not a uint8, and -1 fits no unsigned type.
  auto stmt = conn.prepare("SELECT 300, 'text', NULL, x'0102', 1.5, -1");
  ASSERT_TRUE(stmt);
  // Comparing with true asks for two things at once: no error, and a row to read.
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->get<std::int64_t>(0), 300);
  EXPECT_EQ(stmt->get<std::string>(1), "text");
  EXPECT_EQ(stmt->get<std::optional<std::int64_t>>(2), std::nullopt);
  EXPECT_EQ(stmt->get<std::vector<std::uint8_t>>(3), (std::vector<std::uint8_t>{1, 2}));
  // An integer may be read as a double, but the 1.5 in column 4 is refused as an integer below
  // instead of being cut to 1.
  EXPECT_EQ(stmt->get<double>(0), 300.0);
  EXPECT_EQ(stmt->get<double>(4), 1.5);

  EXPECT_EQ(stmt->get<std::uint8_t>(0).error().kind, Error::Kind::OutOfRange);
  EXPECT_EQ(stmt->get<std::uint64_t>(5).error().kind, Error::Kind::OutOfRange);
  EXPECT_EQ(stmt->get<std::int64_t>(1).error().kind, Error::Kind::ColumnType);
  EXPECT_EQ(stmt->get<std::int64_t>(4).error().kind, Error::Kind::ColumnType);
  EXPECT_EQ(stmt->get<std::string>(3).error().kind, Error::Kind::ColumnType);
  EXPECT_EQ(stmt->get<std::int64_t>(2).error().kind, Error::Kind::ColumnType);

  // Takes the columns from 0 on, one for each type; fewer types than columns are allowed, here
  // three of six.
  const auto row = stmt->row<std::int64_t, std::string, std::optional<std::int64_t>>();
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, std::make_tuple(std::int64_t{300}, std::string("text"), std::nullopt));
  // Columns 1 and 2 both fail to be integers; the error names the first of them.
  const auto bad = stmt->row<std::int64_t, std::int64_t, std::int64_t>();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "column 1 ('text') holds text, not an integer");
}

TEST(Statement, BindsEmptyValuesAsTheirTypeAndRefusesWhatDoesNotFit) {
  Connection conn = memory();
  auto stmt = conn.prepare("SELECT typeof(?1), typeof(?2), typeof(?3)");
  ASSERT_TRUE(stmt);
  // A default string_view or span has a null data pointer, for which SQLite's own bind calls store
  // NULL. The wrapper has to keep the empty text and the empty blob apart from a real null.
  ASSERT_TRUE(stmt->bind_all(std::string_view(), std::span<const std::uint8_t>(), std::nullopt));
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->get<std::string>(0), "text");
  EXPECT_EQ(stmt->get<std::string>(1), "blob");
  EXPECT_EQ(stmt->get<std::string>(2), "null");

  // Text bound in place: empty is still text, and the value reads back.
  auto in_place = conn.prepare("SELECT typeof(?1), ?2, typeof(?3)");
  ASSERT_TRUE(in_place);
  ASSERT_TRUE(in_place->bind_all(StaticText{}, StaticText{"observed"}, std::optional<StaticText>()));
  ASSERT_EQ(in_place->step(), true);
  EXPECT_EQ(in_place->get<std::string>(0), "text");
  EXPECT_EQ(in_place->get<std::string>(1), "observed");
  EXPECT_EQ(in_place->get<std::string>(2), "null");

  // SQLite refuses new bindings on a statement that was stepped and not reset.
  stmt->reset();
  EXPECT_EQ(stmt->bind_all(1, 2).error().kind, Error::Kind::ParameterCount);
  // SQLite integers are signed 64-bit, so 2^63 is the first value that does not fit and 2^63 - 1
  // the last that does.
  EXPECT_EQ(stmt->bind(1, std::uint64_t{1} << 63).error().kind, Error::Kind::OutOfRange);
  EXPECT_TRUE(stmt->bind(1, (std::uint64_t{1} << 63) - 1));
}

TEST(Transaction, RollsBackWhenTheBodyFails) {
  Connection conn = memory();
  // STRICT makes the text 'x' an error in an INTEGER column; an ordinary table would store it, and
  // the body would not fail.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (v INTEGER NOT NULL) STRICT"));
  auto failed = run_in_transaction(conn, "BEGIN IMMEDIATE", [&] {
    if (auto r = conn.execute_batch("INSERT INTO t VALUES (1)"); !r) return r;
    return conn.execute_batch("INSERT INTO t VALUES ('x')");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT);
  // The failed run must end its transaction, or the BEGIN of the next run would be refused.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM t").value(), 0);

  auto ok = run_in_transaction(conn, "BEGIN IMMEDIATE",
                               [&] { return conn.execute_batch("INSERT INTO t VALUES (2)"); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM t").value(), 1);
}

TEST(Connection, CreatesFilesForTheOwnerOnly) {
  testing::TempDir dir;
  const auto path = dir / "x.db";
  ::umask(022);
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"));
  // Checked while the connection is open, since SQLite removes the -wal and -shm files when the
  // last connection closes. Under umask 022, its default mode would give 0644.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "x.db-wal"), 0600u);
  EXPECT_EQ(mode_of(dir / "x.db-shm"), 0600u);
  // The name the file was made under before it was linked is gone.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x.db", "x.db-shm", "x.db-wal"}));
}

TEST(Connection, ReportsOpenFailuresAndCreatesNothingReadOnly) {
  testing::TempDir dir;
  auto missing = Connection::open(dir / "none.db", SQLITE_OPEN_READONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));

  // SQLite takes the path as a C string and would stop at the NUL, opening "a" instead of the file
  // that was named.
  const std::string with_nul = (dir.path().string() + "/a") + std::string(1, '\0') + "b";
  auto bad = Connection::open(with_nul, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::InvalidPath);
}

TEST(Connection, ReleasesItsMappingOfTheFileUntilItReadsAgain) {
  testing::TempDir dir;
  const auto path = dir / "mapped.db";
  {
    auto writer = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer);
    // Stores 512 blobs of 2000 bytes, 1,024,000 bytes in all, well within the 16 MiB mapping limit
    // set below. Reading them all should therefore leave more than 512 KiB resident.
    ASSERT_TRUE(writer->execute_batch(
        "CREATE TABLE t (v BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 512) INSERT INTO t SELECT randomblob(2000) FROM n;"));
  }
  auto conn = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("PRAGMA mmap_size = 16777216"));
  constexpr std::string_view kReadAll = "SELECT SUM(LENGTH(v)) FROM t";
  ASSERT_EQ(conn->query_int64(kReadAll).value(), 512 * 2000);
  const testing::Mappings mapped = testing::mappings_of(path);
  ASSERT_EQ(mapped.count, 1);
  EXPECT_GT(mapped.resident_kb, 512);

  // Inside a transaction the mapping stays.
  ASSERT_TRUE(conn->execute_batch("BEGIN"));
  ASSERT_TRUE(conn->query_int64(kReadAll));
  ASSERT_TRUE(conn->release_mapping());
  EXPECT_EQ(testing::mappings_of(path).count, 1);
  ASSERT_TRUE(conn->execute_batch("COMMIT"));

  // With the transaction over, the same call now drops the mapping, yet the configured limit
  // stays, so a later read can map again.
  ASSERT_TRUE(conn->release_mapping());
  EXPECT_EQ(testing::mappings_of(path).count, 0);
  EXPECT_EQ(conn->query_int64("PRAGMA mmap_size").value(), 16777216);
  // The next read maps the file again, and reads it all.
  ASSERT_EQ(conn->query_int64(kReadAll).value(), 512 * 2000);
  EXPECT_EQ(testing::mappings_of(path).count, 1);

  // A connection that copies pages instead has nothing to release.
  ASSERT_TRUE(conn->execute_batch("PRAGMA mmap_size = 0"));
  EXPECT_EQ(testing::mappings_of(path).count, 0);
  ASSERT_TRUE(conn->release_mapping());
  // Releasing must not switch mapping on for a connection that had it off.
  EXPECT_EQ(conn->query_int64("PRAGMA mmap_size").value(), 0);
  ASSERT_EQ(conn->query_int64(kReadAll).value(), 512 * 2000);
  EXPECT_EQ(testing::mappings_of(path).count, 0);
}

}  // namespace
}  // namespace sorvanel_core::sqlite
