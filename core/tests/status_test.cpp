/*
 * Checks the small files kept beside the database, and the private folder that holds them. The
 * fixture points HOME at a temporary folder, database_path creates the support folder under it,
 * and beside_database turns the database path into the names of its neighbours. The onboarding
 * marker and the agent's status record are then written and read through those paths, with raw
 * file access alongside to plant odd contents or inspect the bytes. File modes, full disks,
 * concurrent readers and malformed records get tests of their own. HOME and the umask belong to
 * the whole process, so these tests cannot run side by side in threads of one process.
 */
#include "core/status.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "core/private_file.h"
#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_core {
namespace {

// HOME points into a temporary folder for the length of a test.
class HomeFixture : public ::testing::Test {
 protected:
  // HOME has to change before the first database_path call, or the test would work in the real
  // home folder.
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  // An unset HOME is restored as unset, not as an empty string. The temporary folder is deleted
  // only after this, when the fixture's members are destroyed.
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // More than a lookup: the call also creates the support folder when it is missing, which is why
  // put can write beside the database at once.
  std::filesystem::path database() { return database_path().value(); }

  // Replaces the whole file in place, without the rename that agent_status::write goes through.
  // The stream is a temporary, so the text is flushed and the file closed when the statement ends.
  void put(std::string_view name, std::string_view text) {
    std::ofstream(beside_database(database(), name), std::ios::binary) << text;
  }

  // A missing file and an empty one both give an empty string.
  std::string contents(std::string_view name) {
    std::ifstream in(beside_database(database(), name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  testing::TempDir home_;
  std::optional<std::string> old_home_;
};

using sorvanel_platform::testing::mode_of;

TEST(OpenPrivate, NewFilesAndOpenOnesEndWithTheirOwnerOnly) {
  testing::TempDir dir;
  // With a umask of 0 nothing is masked off by the process, so the resulting modes come from
  // open_private alone.
  const mode_t old_umask = ::umask(0);
  struct Case {
    const char* name;
    std::optional<std::filesystem::perms> before;  // none: the file is made
    unsigned after;
  } cases[] = {
      {"new", std::nullopt, 0600},
      {"everyone's", std::filesystem::perms::all, 0700},
      {"group-readable", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                             std::filesystem::perms::group_read, 0600},
      {"owner's", std::filesystem::perms::owner_read, 0400},
  };
  // Existing files lose the bits of group and others and keep the owner's: 0777 becomes 0700, 0640
  // becomes 0600, and 0400 stays without write permission.
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    if (c.before) {
      std::ofstream(path) << "kept";
      std::filesystem::permissions(path, *c.before);
    }
    // Opened for reading only, yet the file "new" must come into being without the caller passing
    // O_CREAT.
    const int fd = open_private(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << c.name;
    ::close(fd);
    EXPECT_EQ(mode_of(path), c.after) << c.name;
  }
  // The file is created, but not a missing folder above it.
  EXPECT_EQ(open_private((dir / "missing" / "file").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  ::umask(old_umask);
}

using DatabasePath = HomeFixture;

TEST_F(DatabasePath, CreatesAPrivateSupportFolderOnce) {
  ::umask(022);
  const auto first = database_path();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, home_.path() / "Library/Application Support/Sorvanel/sorvanel.db");
  EXPECT_TRUE(std::filesystem::is_directory(first->parent_path()));
  // Only the folders are made; the database file itself is left to whoever opens it.
  EXPECT_FALSE(std::filesystem::exists(*first));
  EXPECT_EQ(mode_of(first->parent_path()), 0700u);
  // The folders made on the way are private too; under umask 022 a plain mkdir with 0777 would
  // give 0755.
  EXPECT_EQ(mode_of(home_.path() / "Library"), 0700u);
  EXPECT_EQ(database_path(), first);
}

TEST_F(DatabasePath, TightensAnExistingSupportFolder) {
  const auto folder = home_.path() / "Library/Application Support/Sorvanel";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(database_path());
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(DatabasePath, ReportsAFolderThatCannotBeMade) {
  // A plain file named Library blocks the first folder to be made, so the message names that
  // folder and not the full path.
  std::ofstream(home_.path() / "Library") << "a file in the way";
  const auto r = database_path();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(r.error().message,
            "cannot create the folder " + (home_.path() / "Library").string() + ": File exists");
}

TEST(DatabasePathHome, FilesBesideTheDatabaseShareItsFolder) {
  EXPECT_EQ(beside_database("/a/b/sorvanel.db", "onboarding"), "/a/b/onboarding");
  // A database path without a folder part gives a bare name, with no "./" or "/" put in front.
  EXPECT_EQ(beside_database("other.db", "agent-status.json"), "agent-status.json");
}

using Onboarding = HomeFixture;

TEST_F(Onboarding, MarkerExistsWithItsCreationTime) {
  const auto db = database();
  EXPECT_FALSE(onboarding::finished(db));
  EXPECT_EQ(onboarding::finished_at(db), std::nullopt);

  // The two seconds on either side allow for file times that come from a coarser clock than now().
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  ASSERT_TRUE(onboarding::note_finished(db));
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
  EXPECT_EQ(contents("onboarding"), "1");
  EXPECT_EQ(mode_of(beside_database(db, "onboarding")), 0600u);
  EXPECT_TRUE(onboarding::finished(db));
  // Not every file system records a birth time; where one does, it is now.
  if (const auto at = onboarding::finished_at(db)) {
    EXPECT_GE(*at, before);
    EXPECT_LE(*at, after);
  }
}

TEST_F(Onboarding, AnyMarkerContentCounts) {
  const auto db = database();
  // The marker counts by being there; even an empty file means finished.
  put("onboarding", "");
  EXPECT_TRUE(onboarding::finished(db));
  put("onboarding", "not one");
  EXPECT_TRUE(onboarding::finished(db));
}

using AgentStatusFile = HomeFixture;

TEST_F(AgentStatusFile, WritesCompactJsonInKeyOrderThroughARename) {
  const auto db = database();
  // Picks values that a careless writer would spoil: a negative time, quotes that need escaping,
  // and 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  const agent_status::AgentStatus status{.updated_ms = event::Timestamp{-5},
                                         .pid = 4242,
                                         .version = "1.2",
                                         .build = "\"b\"",
                                         .extension_connected = true,
                                         .events_received = 18446744073709551615u,
                                         .events_saved = 7,
                                         .stalled_seconds = 0};
  // Differs from status in its version only, so the same 28 characters,
  // {"updated_ms":-5,"pid":4242, come before the version key. That is the offset at which the
  // temporary file is searched below.
  agent_status::AgentStatus first = status;
  first.version = "1.1 with a longer text than the next one has";
  ASSERT_TRUE(agent_status::write(db, first));
  ASSERT_TRUE(agent_status::write(db, status));
  EXPECT_EQ(contents("agent-status.json"),
            R"({"updated_ms":-5,"pid":4242,"version":"1.2","build":"\"b\"",)"
            R"("extension_connected":true,"events_received":18446744073709551615,)"
            R"("events_saved":7,"stalled_seconds":0})");
  // The temporary name keeps the record before, to be written over next.
  EXPECT_EQ(contents("agent-status.json.tmp").find(R"("version":"1.1 with)"), 28u);
  EXPECT_EQ(mode_of(beside_database(db, "agent-status.json")), 0600u);
  EXPECT_EQ(mode_of(beside_database(db, "agent-status.json.tmp")), 0600u);
  EXPECT_EQ(agent_status::read(db), status);
}

// A file system of 256 KiB of its own, mounted over a folder while the
// object lives (root only).
class SmallFileSystem {
 public:
  // The mount hides whatever the folder held before. It can fail, so callers have to ask mounted()
  // before relying on the size limit.
  explicit SmallFileSystem(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("sorvanel-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
  }
  // MNT_DETACH takes the mount away even while something still uses it. The object is local to the
  // test body, so this happens before the fixture deletes the folder underneath.
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Writes a file until the file system has no space left.
  void fill() {
    std::ofstream out(at_ / "filler", std::ios::binary);
    // Each block is flushed by itself, so the loop ends at the first one that does not fit,
    // instead of the stream's buffer hiding the failure.
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

TEST_F(AgentStatusFile, StaysCurrentOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const auto db = database();
  // Mounted after database() has made the folder, since the mount goes on top of it.
  SmallFileSystem small(db.parent_path());
  ASSERT_TRUE(small.mounted()) << std::strerror(errno);
  agent_status::AgentStatus status;
  status.updated_ms = event::Timestamp{1};
  status.pid = 7;
  status.version = "1.2";
  // Two writes before the disk fills up: the second leaves a file under both the real and the
  // temporary name, whose space later writes can reuse.
  ASSERT_TRUE(agent_status::write(db, status));
  ASSERT_TRUE(agent_status::write(db, status));
  small.fill();
  ASSERT_FALSE(std::ofstream(beside_database(db, "more"), std::ios::binary) << std::string(4096, 'y') << std::flush)
      << "the file system is not full";
  // Even seconds write the longer version text and odd ones "1.2", so records of both lengths must
  // go through with no free space, and each must read back at once.
  for (std::int64_t second = 2; second < 100; ++second) {
    status.updated_ms = event::Timestamp{second * 1000};
    status.version = second % 2 ? "1.2" : "a longer version text, " + std::to_string(second);
    const auto written = agent_status::write(db, status);
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_EQ(agent_status::read(db), status);
  }
}

TEST_F(AgentStatusFile, ReadersSeeOnlyWholeRecords) {
  const auto db = database();
  agent_status::AgentStatus status;
  status.version = "v";
  // The record has to exist before the reader starts, because a missing file also reads as nothing
  // and would count as broken.
  ASSERT_TRUE(agent_status::write(db, status));
  std::atomic<bool> done = false;
  std::atomic<int> broken = 0;
  std::thread reader([&] {
    while (!done) {
      if (!agent_status::read(db)) ++broken;
    }
  });
  for (int i = 1; i <= 2000; ++i) {
    status.updated_ms = event::Timestamp{i};
    // The length climbs to 299 at i = 299 and falls to 0 at i = 300, so the reader meets records
    // that grow and records that shrink.
    status.version = std::string(static_cast<std::size_t>(i % 300), 'v');
    ASSERT_TRUE(agent_status::write(db, status));
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
}

TEST_F(AgentStatusFile, FailedRenameKeepsTheTemporaryFile) {
  const auto db = database();
  // A plain rename cannot put a file over a folder, least of all one that holds something.
  std::filesystem::create_directory(beside_database(db, "agent-status.json"));
  std::filesystem::create_directory(beside_database(db, "agent-status.json") / "x");
  const auto r = agent_status::write(db, agent_status::AgentStatus{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::filesystem::exists(beside_database(db, "agent-status.json.tmp")));
}

TEST_F(AgentStatusFile, ReadsTolerantlyAndRequiresOnlyUpdatedMs) {
  const auto db = database();
  EXPECT_EQ(agent_status::read(db), std::nullopt);  // no file

  struct Case {
    std::string text;
    std::optional<agent_status::AgentStatus> want;
  };
  auto at = [](std::int64_t ms) {
    agent_status::AgentStatus s;
    s.updated_ms = event::Timestamp{ms};
    return s;
  };
  // Also the expected result wherever an optional field is unusable: that field keeps its default
  // and the rest of the record still counts.
  const agent_status::AgentStatus only_time = at(5);
  agent_status::AgentStatus with_pid = at(5);
  // 2^32 - 1 is the largest pid accepted; 4294967296, one more, is ignored. The time is stricter:
  // a value past INT64_MAX, or one written as 5.0, rejects the whole record.
  with_pid.pid = 4294967295u;
  agent_status::AgentStatus with_version = at(5);
  with_version.version = "v";
  const Case cases[] = {
      {R"({"updated_ms":5})", only_time},
      {R"({"updated_ms":-9223372036854775808})", at(INT64_MIN)},
      {R"({"updated_ms":9223372036854775807})", at(INT64_MAX)},
      {R"({"updated_ms":9223372036854775808})", std::nullopt},
      {R"({"updated_ms":1.5e12})", std::nullopt},
      {R"({"updated_ms":5.0})", std::nullopt},
      {R"({"updated_ms":"5"})", std::nullopt},
      {R"({"pid":1})", std::nullopt},
      {R"([{"updated_ms":5}])", std::nullopt},
      {R"({"updated_ms":5)", std::nullopt},
      {"", std::nullopt},
      {R"({"updated_ms":5,"pid":-3})", only_time},
      {R"({"updated_ms":5,"pid":4294967295})", with_pid},
      {R"({"updated_ms":5,"pid":4294967296})", only_time},
      {R"({"updated_ms":5,"pid":1.5,"version":7,"build":null,"extension_connected":1,)"
       R"("events_received":-1,"events_saved":2.5,"stalled_seconds":"3"})",
       only_time},
      {R"({"updated_ms":5,"extra":[1,2],"version":"v"})", with_version},
  };
  for (const Case& c : cases) {
    put("agent-status.json", c.text);
    EXPECT_EQ(agent_status::read(db), c.want) << c.text;
  }
}

}  // namespace
}  // namespace sorvanel_core
