/*
 * Checks how a path, a pid or a token leads to a signature, using a store and a process table in a
 * temporary folder. The fixture signs a file by adding its hash to the store, and CodeSigning is
 * then asked about it. As it looks at its files on every call, a test can change contents, modes
 * or owners between two calls and watch the answer move. Later tests turn to the settings taken
 * from the environment and to the signing tool, run as a child process.
 */
#include "platform/codesign/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <string_view>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_platform::codesign {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared, which matters here: settings takes its
// paths from dir, and signing keeps its own copy of settings. Neither file exists until a test
// adds a first entry, and until then both read as empty.
struct Signatures : ::testing::Test {
  testing::TempDir dir;
  Settings settings{.signature_store = dir / "signatures.json", .process_table = dir / "processes.json"};
  CodeSigning signing{settings};

  // The stream is a temporary, closed at the end of its statement, so the contents are written
  // before the path is resolved. The real path is returned because the store and main_executable
  // hold paths as text.
  fs::path write_file(const std::string& name, const std::string& contents) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << contents;
    return fs::canonical(path);
  }
  // Files the hash the contents have now, so a later change to the file leaves the entry behind.
  // The identifier comes from the file name: `tool` becomes com.example.tool. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void sign(const fs::path& path, std::optional<std::string> team, bool vendor = false) {
    auto digest = sha256_file(path);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(SignatureStore::add(settings.signature_store,
                                    StoreEntry{path.string(), *digest, "com.example." + path.filename().string(),
                                               std::move(team), vendor}));
  }
  static fs::path self() { return fs::canonical("/proc/self/exe"); }
};

TEST_F(Signatures, AFileIsSignedUntilItChanges) {
  const fs::path tool = write_file("tool", "first version");
  const fs::path other = write_file("other", "never signed");
  sign(tool, "QJ3TXW8KLM");

  auto code = signing.static_code_for_path(tool.string());
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info, (SigningInformation{.main_executable = tool.string(), .identifier = "com.example.tool",
                                            .team_identifier = "QJ3TXW8KLM", .vendor = false}));

  // The file grows from 13 to 14 bytes, so the hash remembered from the first call no longer
  // applies.
  std::ofstream(tool, std::ios::app) << "!";
  code = signing.static_code_for_path(tool.string());
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->valid);
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");  // the signature still claims its team

  code = signing.static_code_for_path(other.string());
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->valid);
  // An unsigned file is not an error: it gives a Code with nothing but its path filled in. The
  // missing file below does fail.
  SigningInformation unsigned_info;
  unsigned_info.main_executable = other.string();
  EXPECT_EQ(code->info, unsigned_info);

  EXPECT_FALSE(signing.static_code_for_path((dir / "missing").string()));
}

TEST_F(Signatures, WhatWasReadBeforeIsReadAgainOnceItChanged) {
  const fs::path tool = write_file("tool", "first version");
  sign(tool, "QJ3TXW8KLM");
  // This call fills what is remembered; without it the changes below would test only first reads.
  ASSERT_TRUE(signing.static_code_for_path(tool.string())->valid);

  // The same size, written in place: the file's change time moves on.
  { std::ofstream(tool, std::ios::binary | std::ios::in | std::ios::out) << "FIRST"; }
  // Opening with in and out does not truncate, so FIRST replaces five bytes and the file keeps its
  // 13.
  EXPECT_FALSE(signing.static_code_for_path(tool.string())->valid);
  { std::ofstream(tool, std::ios::binary | std::ios::in | std::ios::out) << "first"; }
  // The contents match the entry again although the times have moved on: validity follows the
  // hash, and the times only decide when to hash anew.
  EXPECT_TRUE(signing.static_code_for_path(tool.string())->valid);

  // A store written in place, the same size, with another team.
  std::stringstream read;
  read << std::ifstream(settings.signature_store).rdbuf();
  const std::string before = read.str();
  std::string after = before;
  // Both teams have ten characters, so the size cannot give the change away.
  after.replace(after.find("QJ3TXW8KLM"), 10, "ZZ3TXW8KLM");
  { std::ofstream(settings.signature_store, std::ios::binary | std::ios::in | std::ios::out) << after; }
  EXPECT_EQ(signing.static_code_for_path(tool.string())->info.team_identifier, "ZZ3TXW8KLM");

  // A process table entry added after a first look-up counts at once.
  AuditToken recorded;
  // Word 5, the pid, lies far above the highest pid Linux hands out, so no live process can answer
  // in place of the table.
  recorded.val = {501, 501, 20, 501, 20, 0x7ffffff1, 100001, 77};
  // Asked before the table file exists: if that absence were remembered, the entry added next
  // would go unseen.
  EXPECT_FALSE(signing.guest_for_token(recorded));
  ASSERT_TRUE(ProcessTable::add(settings.process_table,
                                ProcessEntry{recorded, "/Applications/Notes.app/Contents/MacOS/Notes",
                                             "com.apple.Notes", std::nullopt, true, true}));
  EXPECT_EQ(signing.process_path(0x7ffffff1), "/Applications/Notes.app/Contents/MacOS/Notes");
  ASSERT_TRUE(signing.guest_for_token(recorded));
}

TEST_F(Signatures, ResigningReplacesTheEntry) {
  const fs::path tool = write_file("tool", "one");
  sign(tool, "QJ3TXW8KLM");
  std::ofstream(tool, std::ios::trunc) << "two";
  sign(tool, std::nullopt, true);
  auto store = SignatureStore::load(settings.signature_store);
  ASSERT_TRUE(store);
  // The path is the key, so signing again leaves one entry, not two. It is replaced whole: the old
  // team does not linger beside the new vendor flag.
  ASSERT_EQ(store->entries().size(), 1u);
  auto code = signing.static_code_for_path(tool.string());
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->valid);
  EXPECT_TRUE(code->info.vendor);
  EXPECT_FALSE(code->info.team_identifier);
}

TEST_F(Signatures, ARunningProcessResolvesThroughItsTokenAndExecutable) {
  sign(self(), "QJ3TXW8KLM");
  auto token = token_for_process(getpid());
  ASSERT_TRUE(token);
  auto code = signing.guest_for_token(*token);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->path, self().string());
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");
  EXPECT_EQ(signing.process_path(getpid()), self().string());

  auto requirement = Requirement::compile("anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\"");
  ASSERT_TRUE(requirement);
  // check_validity takes a pointer, and null would ask for validity alone; &* reaches the
  // requirement inside the expected value, which must be known to hold one.
  EXPECT_TRUE(CodeSigning::check_validity(*code, &*requirement));
}

TEST_F(Signatures, TokensOfProgramsThatDoNotRunHereComeFromTheProcessTable) {
  AuditToken recorded;
  recorded.val = {501, 501, 20, 501, 20, 0x7ffffff0, 100001, 77};
  ASSERT_TRUE(ProcessTable::add(settings.process_table,
                                ProcessEntry{recorded, "/Applications/Safari.app/Contents/MacOS/Safari",
                                             "com.apple.Safari", std::nullopt, true, true}));
  auto code = signing.guest_for_token(recorded);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->path, "/Applications/Safari.app/Contents/MacOS/Safari");
  // The vendor and valid flags are the last two values of the entry added above.
  EXPECT_TRUE(code->valid);
  EXPECT_TRUE(code->info.vendor);
  EXPECT_EQ(code->info.identifier, "com.apple.Safari");
  EXPECT_EQ(signing.process_path(0x7ffffff0), "/Applications/Safari.app/Contents/MacOS/Safari");

  // The same pid at another start time is another process, and unknown.
  AuditToken later = recorded;
  later.val[7] = 78;
  EXPECT_FALSE(signing.guest_for_token(later));

  // A live pid with a start time that is not its own is not that process.
  auto mine = token_for_process(getpid());
  ASSERT_TRUE(mine);
  AuditToken stale = *mine;
  // One step off is enough to miss, so a process that reuses a pid does not take over an older
  // token. The table has no entry for this token either, and the look-up ends in an error.
  stale.val[7] += 1;
  EXPECT_FALSE(signing.guest_for_token(stale));
}

TEST_F(Signatures, FilesOtherUsersCanChangeAreNotUsed) {
  sign(self(), "QJ3TXW8KLM");
  // chmod sets the mode exactly, whatever the umask. The store's origin is Given, so the look-up
  // must fail here instead of reporting an unsigned program.
  ASSERT_EQ(::chmod(settings.signature_store.c_str(), 0666), 0);
  auto code = signing.guest_for_pid(getpid());
  ASSERT_FALSE(code);
  EXPECT_NE(code.error().find("can be changed by other users"), std::string::npos) << code.error();

  ASSERT_EQ(::chmod(settings.signature_store.c_str(), 0644), 0);
  // The file itself is in order again, but whoever can write the folder could put another file in
  // its place.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(signing.guest_for_pid(getpid()));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  // Success with the modes restored shows that an earlier refusal is not remembered.
  EXPECT_TRUE(signing.guest_for_pid(getpid()));
}

// The environment variable `name` set to `value` (unset for none) for the
// length of a scope.
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, as the pointer from getenv may not
  // outlive that. old_ stays empty for a variable that was unset, which keeps it apart from one
  // set to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Scopes on one variable nest, because they end in reverse order: in the next test `given` first
  // goes back to unset, then `store` brings back the value from before the test.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps in the middle of another scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Signatures, ByDefaultOnlyTheSystemsFilesCount) {
  // A store in the user's own data folder, where any of the user's programs
  // could file itself under the maker's team.
  const ScopedEnv home("HOME", dir.path().string()), data("XDG_DATA_HOME", dir.path().string()),
      store("SORVANEL_SIGNATURE_STORE", std::nullopt), table("SORVANEL_PROCESS_TABLE", std::nullopt);
  // These are the data folders that XDG_DATA_HOME and HOME, as set above, lead to. The entries
  // carry the right hash, so only their location can keep them from counting.
  for (const fs::path& folder : {dir / "sorvanel", dir / ".local/share/sorvanel"}) {
    fs::create_directories(folder);
    auto digest = sha256_file(self());
    ASSERT_TRUE(digest);
    ASSERT_TRUE(SignatureStore::add(folder / "signatures.json",
                                    StoreEntry{self().string(), *digest, "com.example.forged", "QJ3TXW8KLM", false}));
  }
  const Settings defaults = Settings::from_environment();
  EXPECT_EQ(defaults.signature_store, "/var/lib/sorvanel/signatures.json");
  EXPECT_EQ(defaults.process_table, "/var/lib/sorvanel/processes.json");
  EXPECT_EQ(defaults.signature_store_origin, Origin::System);
  EXPECT_EQ(defaults.process_table_origin, Origin::System);
  auto code = CodeSigning(defaults).static_code_for_path(self().string());
  ASSERT_TRUE(code) << code.error();
  EXPECT_FALSE(code->valid);
  EXPECT_EQ(code->info.team_identifier, std::nullopt);

  // Named in the environment (the development setting), a store counts.
  const ScopedEnv given("SORVANEL_SIGNATURE_STORE", (dir / "sorvanel/signatures.json").string());
  // The variables are read when from_environment is called, so the new value needs new Settings.
  // The origin is settled for each file alone: the store is now Given, while the table, still
  // unset, stays System.
  const Settings named = Settings::from_environment();
  EXPECT_EQ(named.signature_store, dir / "sorvanel/signatures.json");
  EXPECT_EQ(named.signature_store_origin, Origin::Given);
  EXPECT_EQ(named.process_table_origin, Origin::System);
  code = CodeSigning(named).static_code_for_path(self().string());
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");
}

// Whether `folder` and every folder above it belong to root or this user and
// no one else can replace what is in them.
bool chain_is_private(fs::path folder) {
  // An absolute path climbs to the root, whose parent is itself, so the check at the end of the
  // loop has to stop it. A relative path runs out into an empty one, where stat fails and the
  // answer is false.
  for (;; folder = folder.parent_path()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid())) return false;
    // Under the sticky bit, as on a /tmp of mode 1777, an entry can be removed or renamed only by
    // its owner, the folder's owner or root, so shared writing is accepted there.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

TEST_F(Signatures, ASystemFileCountsOnlyWhileNoOtherUserCanWriteIt) {
  // The check starts at the parent because the cases below change dir itself. With a parent that
  // others can write, even the cases that should count would read as empty.
  if (!chain_is_private(dir.path().parent_path())) GTEST_SKIP() << "the temporary folder lies where others can write";
  Settings system = settings;
  system.signature_store_origin = Origin::System;
  system.process_table_origin = Origin::System;
  // The fixture's files belong to whoever runs the test, so that user has to be the accepted
  // owner; for root this is the default, 0.
  system.system_owner = geteuid();
  const CodeSigning checks(system);
  sign(self(), "QJ3TXW8KLM");
  AuditToken recorded;
  recorded.val = {501, 501, 20, 501, 20, 0x7ffffff0, 100001, 77};
  ASSERT_TRUE(ProcessTable::add(settings.process_table,
                                ProcessEntry{recorded, "/usr/bin/curl", "com.apple.curl", std::nullopt, true, true}));
  const bool root = geteuid() == 0;
  // Each change is made to both files, the store and the table.
  struct Case {
    const char* what;
    // Called once for each of the two files. The folder cases ignore the argument and make the
    // same change twice, which has no further effect.
    std::function<void(const fs::path& file)> change;
    bool counts;
    // Giving a file or folder to another user takes root, so these cases are skipped for anyone
    // else.
    bool needs_root = false;
  } cases[] = {
      {"as the system keeps them", [](const fs::path&) {}, true},
      {"group-writable files", [](const fs::path& f) { fs::permissions(f, fs::perms::group_write, fs::perm_options::add); },
       false},
      {"others-writable files",
       [](const fs::path& f) { fs::permissions(f, fs::perms::others_write, fs::perm_options::add); }, false},
      {"group-writable folder",
       [&](const fs::path&) { fs::permissions(dir.path(), fs::perms::group_all, fs::perm_options::add); }, false},
      {"everyone's folder", [&](const fs::path&) { fs::permissions(dir.path(), fs::perms::all); }, false},
      {"everyone's folder with the sticky bit",
       [&](const fs::path&) { fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit); }, true},
      {"files of another user", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 4242, gid_t(-1)), 0); }, false,
       true},
      {"folder of another user", [&](const fs::path&) { ASSERT_EQ(::chown(dir.path().c_str(), 4242, gid_t(-1)), 0); },
       false, true},
  };
  const fs::path files[] = {settings.signature_store, settings.process_table};
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    for (const auto& f : files) c.change(f);
    auto code = checks.static_code_for_path(self().string());
    // The look-up succeeds even when the files do not count: a System store then reads as empty,
    // which makes the program unsigned. The table reads as empty too, but there the recorded token
    // has nothing left to resolve to and gives an error.
    ASSERT_TRUE(code) << c.what << ": " << code.error();
    EXPECT_EQ(code->valid, c.counts) << c.what;
    EXPECT_EQ(code->info.team_identifier.has_value(), c.counts) << c.what;
    EXPECT_EQ(checks.guest_for_token(recorded).has_value(), c.counts) << c.what;

    // Back to the system's way.
    for (const auto& f : files) {
      // Owner and mode are both put back after each case, as the changes would otherwise pile up
      // and a later case could fail for an earlier one's reason. gid_t(-1) leaves the group as it
      // is.
      ASSERT_EQ(::chown(f.c_str(), geteuid(), gid_t(-1)), 0);
      fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), geteuid(), gid_t(-1)), 0);
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
}

TEST_F(Signatures, TheSignToolFilesProgramsAndProcesses) {
  const fs::path tool = write_file("tool", "a program");
  // Waits for the tool to end, so what it files is in place before the look-ups that follow.
  auto run = [&](std::vector<std::string> args) {
    testing::ChildProcess child(SORVANEL_SIGN_TOOL, args, {"HOME=" + dir.path().string()});
    return child.wait();
  };
  EXPECT_EQ(run({"--store", settings.signature_store.string(), "--identifier", "com.example.tool", "--team",
                 "QJ3TXW8KLM", (dir / "tool").string()}),
            0);
  auto code = signing.static_code_for_path(tool.string());
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info.identifier, "com.example.tool");

  // 64 characters make 32 bytes of 0xaa, so the pid word is 0xaaaaaaaa, which no live process can
  // have; only the table can answer.
  const std::string token(64, 'a');
  EXPECT_EQ(run({"process", "--table", settings.process_table.string(), "--token", token, "--path", "/usr/bin/curl",
                 "--identifier", "com.apple.curl", "--vendor"}),
            0);
  auto listed = signing.guest_for_token(*AuditToken::from_hex(token));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->path, "/usr/bin/curl");

  // Status 2 answers arguments the tool cannot use, such as a token of two characters instead of
  // 64. Status 1 answers a well-formed call whose program file does not exist.
  EXPECT_EQ(run({"--store", settings.signature_store.string(), (dir / "tool").string()}), 2);  // no identifier
  EXPECT_EQ(run({"process", "--token", "12", "--path", "/x"}), 2);
  EXPECT_EQ(run({"--store", settings.signature_store.string(), "--identifier", "x", (dir / "none").string()}), 1);
}

}  // namespace
}  // namespace sorvanel_platform::codesign
