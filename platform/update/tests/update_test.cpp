// The framework's parts: choosing from the feed, unpacking outside input
// into its folder only, and an install that a kill cannot cut in half.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/update/update.h"

namespace sorvanel_platform::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Versions, CompareByNumericParts) {
  EXPECT_LT(compare_versions("9", "10"), 0);
  EXPECT_LT(compare_versions("10", "10.1"), 0);
  // A missing part counts as zero and leading zeros do not matter, so differently written numbers
  // can be the same build. An empty version sorts before "2".
  EXPECT_EQ(compare_versions("10.0", "10"), 0);
  EXPECT_EQ(compare_versions("007", "7"), 0);
  EXPECT_GT(compare_versions("2", ""), 0);
}

TEST(Feed, ChoosesTheNewestItemTheSystemMeets) {
  const auto items = parse_feed(R"({"items": [
      {"build": "40", "version": "1.1", "url": "https://h/40"},
      {"build": "43", "version": "1.4", "url": "https://h/43", "minimum_system_version": "999"},
      {"build": "42", "version": "1.3", "url": "https://h/42", "minimum_system_version": "5.10"},
      {"build": "44", "url": "http://h/44"},
      {"version": "no build"}, 7]})");
  ASSERT_TRUE(items);
  // Six entries go in. The one without a build and the bare number 7 are dropped, while build 44
  // stays although its address is refused, which leaves four.
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[3].url, "") << "a plain HTTP address is not taken";
  struct Case {
    const char* host;
    const char* system;
    const char* chosen;
  };
  // An empty `chosen` stands for no update. Build 44 names no minimum system, so it wins for hosts
  // 41, 39 and 43, whatever the order in the feed. Host 44 gets nothing even on system 1000,
  // because an equal build is not newer.
  const Case cases[] = {{"41", "6.1", "44"}, {"44", "1000", ""}, {"39", "5.4", "44"}, {"43", "6.1", "44"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " on " + c.system);
    const auto chosen = choose(*items, c.host, c.system);
    EXPECT_EQ(chosen ? chosen->build : "", c.chosen);
  }
  // Leaves builds 40, 43 and 42. On system 6.1 build 43 is out, since it needs 999, and 42 is
  // taken because 6.1 meets 5.10. On system 1000 both qualify and the higher build, 43, wins.
  std::vector<Item> without_newest(items->begin(), items->begin() + 3);
  EXPECT_EQ(choose(without_newest, "41", "6.1")->build, "42");
  EXPECT_EQ(choose(without_newest, "41", "1000")->build, "43");
  EXPECT_FALSE(parse_feed("[]"));
  EXPECT_FALSE(parse_feed("{\"items\": 3}"));
}

// One archive member to write. `type` is one of libarchive's AE_IF constants; `data` is ignored
// for folders and devices.
struct Entry {
  std::string name;
  mode_t type;
  std::string data;  // a file's bytes or a link's target
};

// Writes the entries as a gzipped tar in the order given. The order matters to the tests: a link
// may come before or after the entry it leads through.
void write_archive(const fs::path& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0755);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.data.c_str());
    // A tar header carries the size ahead of the bytes, so it has to be set before the header is
    // written. Left at zero, the data that follows would not be stored.
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST(Unpack, WritesNothingOutsideItsFolder) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool ok;
  };
  // Paths count from the folder that holds the entry. "A.app/../../evil" goes up from A.app to
  // "into" and then to the test's folder, where "evil" would land beside the archive. In the
  // chain, l1 is A.app, l2 is "into", l3 the test's folder and l4 the folder above it. In the last
  // case "d" turns out to be A.app itself, so "d/.." is "into", outside the bundle.
  const Case cases[] = {
      {"a bundle with an inner link",
       {{"A.app", AE_IFDIR, ""}, {"A.app/Contents/x", AE_IFREG, "x"}, {"A.app/Contents/y", AE_IFLNK, "x"},
        {"A.app/Contents/z", AE_IFLNK, "../Contents/x"}},
       true},
      {"an absolute path", {{"/tmp/evil", AE_IFREG, "x"}}, false},
      {"a climb", {{"A.app/../../evil", AE_IFREG, "x"}}, false},
      {"a link out of the tree", {{"A.app/out", AE_IFLNK, "../../outside"}}, false},
      {"an absolute link", {{"A.app/out", AE_IFLNK, "/etc"}}, false},
      {"a file through an inner link",
       {{"A.app/d", AE_IFDIR, ""}, {"A.app/l", AE_IFLNK, "d"}, {"A.app/l/x", AE_IFREG, "x"}},
       false},
      {"a device", {{"A.app/dev", AE_IFCHR, ""}}, false},
      // Once the bundle is moved into place, its parent is not the tree's.
      {"a link to the bundle's parent", {{"A.app/l1", AE_IFLNK, ".."}}, false},
      {"a link at the top", {{"A.app", AE_IFDIR, ""}, {"l", AE_IFLNK, "A.app"}}, false},
      {"links through links that stay in the bundle",
       {{"A.app/Contents/x", AE_IFREG, "x"}, {"A.app/Contents/l1", AE_IFLNK, ".."},
        {"A.app/Contents/l2", AE_IFLNK, "l1/Contents"}, {"A.app/Contents/l3", AE_IFLNK, "l2/x"}},
       true},
      // Each text alone stays in the bundle; followed, they climb one more
      // folder each, up to the root.
      {"a chain of links",
       {{"A.app/Contents/x", AE_IFREG, "x"}, {"A.app/Contents/l1", AE_IFLNK, ".."},
        {"A.app/Contents/l2", AE_IFLNK, "l1/.."}, {"A.app/Contents/l3", AE_IFLNK, "l2/.."},
        {"A.app/Contents/l4", AE_IFLNK, "l3/.."}, {"A.app/Contents/passwd", AE_IFLNK, "l4/etc/passwd"}},
       false},
      // "d" is no link yet when "a" is unpacked.
      {"a link through a later link",
       {{"A.app/Contents/x", AE_IFREG, "x"}, {"A.app/a", AE_IFLNK, "d/.."}, {"A.app/d", AE_IFLNK, "."}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_archive(dir / "a.tar.gz", c.entries);
    // unpack expects an empty folder that already exists. A new temporary folder for each case
    // keeps one case's leftovers out of the next one's listing.
    fs::create_directory(dir / "into");
    const auto done = unpack(dir / "a.tar.gz", dir / "into");
    EXPECT_EQ(done.has_value(), c.ok) << (done ? "" : done.error());
    if (!done) {
      // Tells a refusal from an operation that went wrong: an error text with "cannot" in it would
      // mean the archive was turned down for some other reason than its entries.
      EXPECT_THAT(done.error(), ::testing::Not(::testing::HasSubstr("cannot"))) << "refused, not failed";
    }
    // What the links of an unpacked bundle lead to lies inside it.
    if (done) {
      // Both sides of the comparison are resolved, so a link in the path of the temporary folder
      // itself does not make the prefixes differ.
      const fs::path bundle = fs::canonical(dir / "into/A.app");
      // The iterator does not enter folders through links by default, so a link such as l1 to ".."
      // cannot send it round in circles.
      for (const auto& e : fs::recursive_directory_iterator(dir / "into")) {
        if (!e.is_symlink()) continue;
        const fs::path reached = fs::weakly_canonical(e.path());
        EXPECT_TRUE(reached.string().starts_with(bundle.string())) << e.path() << " -> " << reached;
      }
    }
    // Only the archive and the folder are in the test's folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Directory order is unspecified, hence the sort. A climbing entry that got through would show
    // up here as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ::testing::ElementsAre("a.tar.gz", "into"));
  }
}

// A bundle of many files, so that an install takes a while.
void make_bundle(const fs::path& bundle, const std::string& build) {
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Info.json") << R"({"CFBundleVersion": ")" << build << R"("})";
  for (int i = 0; i < 400; ++i) {
    // Each file ends in its build number, 4098 bytes in all, so a file left over from the other
    // build is told apart by content although its size is the same.
    std::ofstream(bundle / "Contents/Resources" / std::to_string(i)) << std::string(4096, 'a') << build;
  }
}

std::string read(const fs::path& file) {
  std::string text;
  // A file that cannot be opened reads as empty text, which whole_build then sees as a mismatch.
  if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
    char chunk[8192];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    std::fclose(in);
  }
  return text;
}

// Whole: every file of one build, none of the other.
std::string whole_build(const fs::path& bundle) {
  const std::string text = read(bundle / "Contents/Info.json");
  // The information file only decides which build to expect. The loop then compares all 400
  // resources byte for byte, so one missing, shortened or foreign file gives "broken".
  const std::string build = text.find("\"42\"") != std::string::npos ? "42" : "41";
  for (int i = 0; i < 400; ++i) {
    if (read(bundle / "Contents/Resources" / std::to_string(i)) != std::string(4096, 'a') + build) return "broken";
  }
  return build;
}

TEST(Install, AKilledInstallerLeavesTheOldOrTheNewBundleWhole) {
  int saw_old = 0, saw_new = 0;
  // The delays spread the kill over the installer's run, from just after the start to a point
  // where it may have finished already. Each round starts from a fresh old bundle and a fresh
  // staged one.
  for (int delay_ms : {0, 2, 5, 10, 20, 40, 80}) {
    SCOPED_TRACE(delay_ms);
    testing::TempDir dir;
    const fs::path app = dir / "Applications/Sorvanel.app";
    make_bundle(app, "41");
    const fs::path staging = dir / "staging";
    make_bundle(staging / "staged/Sorvanel.app", "42");
    std::ofstream(staging / "staged.json") << R"({"build": "42"})";
    // argv takes writable pointers into these strings, so they must stay alive and unchanged
    // through both spawns below.
    std::string exe = SORVANEL_INSTALLER, mode = "--now", target = app.string(), from = staging.string();
    char* argv[] = {exe.data(), mode.data(), target.data(), from.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, nullptr), 0);
    // The kill after this wait may find the installer already ended. Its process id still belongs
    // to it until waitpid collects it, so no other process can be hit. Only after that wait is the
    // bundle read, when the installer can no longer change it.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string found = whole_build(app);
    EXPECT_NE(found, "broken");
    (found == "42" ? saw_new : saw_old)++;
    // A later installer finishes the work.
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, nullptr), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The second run must succeed from whatever state the first one left: nothing done, the swap
    // done but staged.json still there, or all of it finished.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(whole_build(app), "42");
    EXPECT_FALSE(fs::exists(staging / "staged.json"));
  }
  // The counts are recorded and not checked, because how many kills land before the swap depends
  // on the speed of the machine.
  RecordProperty("old", saw_old);
  RecordProperty("new", saw_new);
}

TEST(Install, RollsBackABundleOfAnotherBuild) {
  testing::TempDir dir;
  const fs::path app = dir / "Sorvanel.app";
  make_bundle(app, "41");
  make_bundle(dir / "staged/Sorvanel.app", "42");
  // The staged bundle carries 42 but 43 is asked for, so the install must fail and leave build 41
  // in place. The same staged bundle is installed right after with the right number, so a failed
  // install must not use it up.
  EXPECT_FALSE(install(dir / "staged/Sorvanel.app", app, "43"));
  EXPECT_EQ(whole_build(app), "41");
  EXPECT_TRUE(install(dir / "staged/Sorvanel.app", app, "42"));
  EXPECT_EQ(whole_build(app), "42");
  // Neither a working copy nor the old bundle may stay behind beside the app, after the rollback
  // or after the successful install.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              ::testing::UnorderedElementsAre(app, dir / "staged"));
}

}  // namespace
}  // namespace sorvanel_platform::update
