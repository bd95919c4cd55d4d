#include "ui/load/reader_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "core/sqlite/connection.h"
#include "core/store/db.h"
#include "core/tests/mappings.h"

namespace Sorvanel::load {
namespace {

namespace fs = std::filesystem;

class ReaderPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("reader-pool-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path database() const { return folder_ / "sorvanel.db"; }
  // A database with the schema, made by the agent's own store.
  void make_database(const fs::path& path) const {
    auto store = sorvanel_core::store::db::Store::open(path);
    ASSERT_TRUE(store) << store.error().message;
  }
  static void set_version(const fs::path& path, int version) {
    auto conn = sorvanel_core::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = " + std::to_string(version)));
  }

  fs::path folder_;
};

TEST_F(ReaderPoolTest, ReadinessOfTheFile) {
  ReaderPool pool(database());
  // No file: not ready, nothing pooled.
  auto got = pool.get(3);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());

  // A file without schema: not ready, asked again next time.
  set_version(database(), 0);
  got = pool.get(3);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(pool.pooled(), 0u);

  fs::remove(database());
  make_database(database());
  got = pool.get(3);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->size(), 3u);
  EXPECT_EQ(pool.get(1).value()->size(), 1u);
  EXPECT_EQ(pool.pooled(), 3u);

  // Deleted after the first load: not ready although readers are pooled.
  fs::remove(database());
  got = pool.get(3);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST_F(ReaderPoolTest, ANewerSchemaIsNamed) {
  make_database(database());
  set_version(database(), 2);
  ReaderPool pool(database());
  const auto got = pool.get(1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "The database was made by a newer version of Sorvanel (schema 2)");
  EXPECT_EQ(got.error().code, 0);
}

TEST_F(ReaderPoolTest, AReplacedFileIsReopened) {
  make_database(database());
  ReaderPool pool(database());
  auto first = pool.get(1);
  ASSERT_TRUE(first && first->has_value());

  // Another database moved into its place: the pool reads the new file.
  const fs::path other = folder_ / "other.db";
  make_database(other);
  set_version(other, 0);
  fs::rename(other, database());
  const auto got = pool.get(1);
  ASSERT_TRUE(got);
  // The new file has no schema: were the old reader kept, it would still
  // answer as ready.
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(pool.pooled(), 0u);
}

TEST_F(ReaderPoolTest, ReadersWaitBetweenJobsWithoutTheirMappingsOfTheFile) {
  make_database(database());
  ReaderPool pool(database());
  for (int job = 0; job < 2; ++job) {
    {
      const std::lock_guard lock(pool.mutex());
      auto got = pool.get(3);
      ASSERT_TRUE(got && got->has_value());
      for (Reader& reader : **got) {
        ASSERT_TRUE(reader.connection().query_int64("SELECT COUNT(*) FROM sqlite_schema"));
      }
      EXPECT_EQ(sorvanel_core::testing::mappings_of(database()).count, 3) << "job " << job;
    }
    EXPECT_EQ(sorvanel_core::testing::mappings_of(database()).count, 0) << "job " << job;
    EXPECT_EQ(pool.pooled(), 3u);
  }
}

}  // namespace
}  // namespace Sorvanel::load
