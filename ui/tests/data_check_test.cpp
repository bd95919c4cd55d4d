/*
 * Polls the data version of a real database file in a temporary folder and expects news only when
 * something was committed. Each poll passes the version already known, or none, and one reader
 * pool serves them all, from before the file exists until another connection has written to it.
 * The outer result tells whether the poll failed, the optional inside whether anything changed.
 */
#include "ui/load/data_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/event.h"
#include "core/icons/store.h"
#include "core/store/db.h"

namespace Sorvanel::state {
namespace {

namespace fs = std::filesystem;

class DataCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs out of each other's folders.
    folder_ = fs::temp_directory_path() / ("data-check-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path database() const { return folder_ / "sorvanel.db"; }
  fs::path folder_;
};

TEST_F(DataCheckTest, ReportsAChangeOnlyWhenTheVersionMoves) {
  load::ReaderPool pool(database());
  // No database yet: nothing changed, and no error.
  auto check = check_data_version(std::nullopt, pool);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->has_value());

  // The store is a temporary, so its connection is closed again before the next poll; only the
  // file it created remains.
  ASSERT_TRUE(sorvanel_core::store::db::Store::open(database()));
  check = check_data_version(std::nullopt, pool);
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->has_value());
  const std::int64_t version = (*check)->version;
  EXPECT_TRUE((*check)->identities.empty());

  // The same version again: nothing.
  check = check_data_version(version, pool);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->has_value());

  // Another connection commits: the pooled reader's version moves.
  auto icons = sorvanel_core::icons::IconStore::open(database());
  ASSERT_TRUE(icons);
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
  ASSERT_TRUE(icons->save("/Applications/Mail.app", png, sorvanel_core::event::Timestamp{1}));
  check = check_data_version(version, pool);
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->has_value());
  EXPECT_NE((*check)->version, version);
}

}  // namespace
}  // namespace Sorvanel::state
