// The database as the programs share it: what one process writes reaches
// the file that the others read, whatever they open and close beside it,
// and a writer whose files were taken away says so and writes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/query/reader.h"
#include "core/store/writer_thread.h"
#include "core/tests/stderr_file.h"
#include "core/tests/store_fixture.h"
#include "platform/testing/child_process.h"

namespace sorvanel_core::testing {
namespace {

namespace fs = std::filesystem;
using rules::types::Action;
using sorvanel_platform::testing::ChildProcess;

// The first line the sqlite3 program prints for `sql` on `db`: another
// process, which opens the file read-write, reads and closes it, as the
// prompt, the window app or a user's look at the file do.
std::string outside(const fs::path& db, const std::string& sql) {
  ChildProcess child("/usr/bin/sqlite3", {db.string(), sql}, {"HOME=" + db.parent_path().string()});
  if (!child.started()) return "sqlite3 did not start";
  const auto line = child.read_line();
  child.wait();
  return line.value_or("");
}

std::vector<event::Event> new_flows(std::uint8_t first, std::uint8_t count) {
  std::vector<event::Event> batch;
  for (std::uint8_t id = first; id < first + count; ++id) {
    batch.insert(batch.end(), {flow_new(flow(id).at(kT0 + id)), verdict(id, kT0 + id, Action::Deny)});
  }
  return batch;
}

class SharedDatabase : public StoreTest {};

TEST_F(SharedDatabase, AnotherProgramReadingTheFileLeavesTheWritersFilesInPlace) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 program to read the file from outside";
  write(new_flows(1, 10));
  // A reader beside the writer in the same process, as the agent has one
  // once it has asked its first question and the window app has its own.
  auto reader = query::Reader::open(db_path());
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->readiness());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outside(db_path(), "SELECT COUNT(*) FROM flows"), "10");
  EXPECT_TRUE(fs::exists(db_path().string() + "-wal"));
  EXPECT_TRUE(fs::exists(db_path().string() + "-shm"));

  write(new_flows(11, 10));
  EXPECT_TRUE(fs::exists(db_path().string() + "-wal"));
  EXPECT_EQ(outside(db_path(), "SELECT COUNT(*) FROM flows WHERE verdict = 'deny'"), "20");
  EXPECT_EQ(outside(db_path(), "PRAGMA integrity_check"), "ok");
}

struct Removal {
  const char* name;
  std::vector<const char*> suffixes;
  const char* said;
};

class LostFiles : public ::testing::TestWithParam<Removal> {};

// The writer thread on a real database whose files are removed between two
// batches, as a user clearing the history by hand would.
TEST_P(LostFiles, TheWriterSaysSoOpensTheDatabaseAgainAndSavesEveryEvent) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 program to read the file from outside";
  TempDir dir;
  const fs::path db = dir / "sorvanel.db";
  auto saved = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto handled = [&](std::uint64_t n) {
    // A guard against a hung test, not a timing under test.
    for (int i = 0; i < 2000 && saved->load() + dropped->load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return saved->load() + dropped->load() >= n;
  };
  StderrFile errors;
  {
    auto sender = store::spawn_writer(db, saved, dropped);
    ASSERT_TRUE(sender) << sender.error().message;
    for (auto& e : new_flows(1, 5)) ASSERT_TRUE(sender->send(std::move(e)));
    ASSERT_TRUE(handled(10));

    for (const char* suffix : GetParam().suffixes) fs::remove(db.string() + suffix);
    for (auto& e : new_flows(6, 5)) ASSERT_TRUE(sender->send(std::move(e)));
    ASSERT_TRUE(handled(20));
    EXPECT_EQ(saved->load(), 20u);
    EXPECT_EQ(dropped->load(), 0u);

    // The second batch is in the file under the name, which other programs read.
    EXPECT_EQ(outside(db, "SELECT COUNT(*) FROM flows f JOIN apps a ON a.id = f.app_id WHERE f.verdict = 'deny'"),
              "5");
    EXPECT_TRUE(fs::exists(db.string() + "-wal"));
    EXPECT_EQ(outside(db, "PRAGMA integrity_check"), "ok");
  }
  const std::string said = errors.wait_for_lines(2);
  EXPECT_NE(said.find("The database " + db.string() + " cannot be written (" + GetParam().said), std::string::npos)
      << said;
  EXPECT_NE(said.find("The database " + db.string() + " is open again: the 10 events kept are saved"),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(
    Removals, LostFiles,
    ::testing::Values(Removal{"Everything", {"", "-wal", "-shm"}, "the database file"},
                      Removal{"TheLogAndItsIndex", {"-wal", "-shm"}, "the file"}),
    [](const ::testing::TestParamInfo<Removal>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sorvanel_core::testing
