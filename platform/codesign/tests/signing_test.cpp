#include "platform/codesign/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_platform::codesign {
namespace {

namespace fs = std::filesystem;

struct Signatures : ::testing::Test {
  testing::TempDir dir;
  Settings settings{.signature_store = dir / "signatures.json", .process_table = dir / "processes.json"};
  CodeSigning signing{settings};

  fs::path write_file(const std::string& name, const std::string& contents) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << contents;
    return fs::canonical(path);
  }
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

  std::ofstream(tool, std::ios::app) << "!";
  code = signing.static_code_for_path(tool.string());
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->valid);
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");  // the signature still claims its team

  code = signing.static_code_for_path(other.string());
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->valid);
  SigningInformation unsigned_info;
  unsigned_info.main_executable = other.string();
  EXPECT_EQ(code->info, unsigned_info);

  EXPECT_FALSE(signing.static_code_for_path((dir / "missing").string()));
}

TEST_F(Signatures, ResigningReplacesTheEntry) {
  const fs::path tool = write_file("tool", "one");
  sign(tool, "QJ3TXW8KLM");
  std::ofstream(tool, std::ios::trunc) << "two";
  sign(tool, std::nullopt, true);
  auto store = SignatureStore::load(settings.signature_store);
  ASSERT_TRUE(store);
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
  stale.val[7] += 1;
  EXPECT_FALSE(signing.guest_for_token(stale));
}

TEST_F(Signatures, FilesOtherUsersCanChangeAreNotUsed) {
  sign(self(), "QJ3TXW8KLM");
  ASSERT_EQ(::chmod(settings.signature_store.c_str(), 0666), 0);
  auto code = signing.guest_for_pid(getpid());
  ASSERT_FALSE(code);
  EXPECT_NE(code.error().find("can be changed by other users"), std::string::npos) << code.error();

  ASSERT_EQ(::chmod(settings.signature_store.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(signing.guest_for_pid(getpid()));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_TRUE(signing.guest_for_pid(getpid()));
}

TEST_F(Signatures, TheSignToolFilesProgramsAndProcesses) {
  const fs::path tool = write_file("tool", "a program");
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

  const std::string token(64, 'a');
  EXPECT_EQ(run({"process", "--table", settings.process_table.string(), "--token", token, "--path", "/usr/bin/curl",
                 "--identifier", "com.apple.curl", "--vendor"}),
            0);
  auto listed = signing.guest_for_token(*AuditToken::from_hex(token));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->path, "/usr/bin/curl");

  EXPECT_EQ(run({"--store", settings.signature_store.string(), (dir / "tool").string()}), 2);  // no identifier
  EXPECT_EQ(run({"process", "--token", "12", "--path", "/x"}), 2);
  EXPECT_EQ(run({"--store", settings.signature_store.string(), "--identifier", "x", (dir / "none").string()}), 1);
}

}  // namespace
}  // namespace sorvanel_platform::codesign
