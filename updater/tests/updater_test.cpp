// The updater's text helpers and the walk to the enclosing window app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "updater/updater.h"

namespace sorvanel_updater {
namespace {

namespace fs = std::filesystem;

TEST(Texts, VersionErrorAndLogLine) {
  sorvanel_platform::testing::TempDir dir;
  fs::create_directories(dir / "A.app/Contents");
  std::ofstream(dir / "A.app/Contents/Info.json") << R"({"CFBundleVersion": 42})";
  EXPECT_EQ(version_text(dir / "A.app"), "? (build ?)");
  std::ofstream(dir / "A.app/Contents/Info.json", std::ios::trunc)
      << R"({"CFBundleShortVersionString": "1.3", "CFBundleVersion": "42"})";
  EXPECT_EQ(version_text(dir / "A.app"), "1.3 (build 42)");
  EXPECT_EQ(error_text({"It broke.", "SomeDomain", -7}), "It broke. [SomeDomain -7]");
  EXPECT_EQ(log_line(std::chrono::system_clock::from_time_t(1781580127), "check done"),
            "2026-06-16T03:22:07Z updater  check done\n");
}

TEST(FindAppBundle, WalksUpToTheWindowAppPastOtherBundles) {
  sorvanel_platform::testing::TempDir dir;
  auto bundle = [&](const fs::path& at, const char* id) {
    fs::create_directories(at / "Contents");
    std::ofstream(at / "Contents/Info.json") << R"({"CFBundleIdentifier": ")" << id << R"("})";
  };
  const fs::path app = dir / "Sorvanel.app";
  const fs::path agent = app / "Contents/Library/LoginItems/SorvanelAgent.app";
  const fs::path helper = agent / "Contents/Helpers/SorvanelUpdater.app";
  bundle(app, "no.halvdrune.sorvanel");
  bundle(agent, "no.halvdrune.sorvanel.agent");
  bundle(helper, "no.halvdrune.sorvanel.updater");
  EXPECT_EQ(find_app_bundle(helper / "Contents/MacOS/SorvanelUpdater"), app);
  // The helper's own bundle is never the answer.
  bundle(helper, "no.halvdrune.sorvanel");
  bundle(app, "no.halvdrune.other");
  EXPECT_EQ(find_app_bundle(helper / "Contents/MacOS/SorvanelUpdater"), std::nullopt);
  EXPECT_EQ(find_app_bundle(dir / "bin/SorvanelUpdater"), std::nullopt);
}

// The window app's executable at `exe`, started with `args`.
pid_t start(const fs::path& exe, std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::string program = exe.string();
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether `pid` ended within 10 s, and by SIGKILL.
bool killed(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The window app's processes are those of its executable, but not its setup
// mode, which the user runs as a command: the updater neither waits for it
// nor ends it.
TEST(WindowAppInstances, AreItsProgramsProcessesButNotItsSetupMode) {
  sorvanel_platform::testing::TempDir dir;
  const fs::path app = dir / "Sorvanel.app";
  const fs::path exe = app / "Contents/MacOS/Sorvanel";
  fs::create_directories(exe.parent_path());
  fs::copy_file(FAKE_WINDOW_APP, exe);
  const pid_t plain = start(exe, {});
  const pid_t background = start(exe, {"--background"});
  const pid_t setup = start(exe, {"--setup", "activate"});
  // Until each has replaced itself with the program.
  for (int i = 0; i < 1000 && window_app_instances(app).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<pid_t> expected{plain, background};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(window_app_instances(app), expected);

  MainLoop loop;
  SystemHost host(app, dir / "support", loop);
  EXPECT_EQ(host.instances(), expected);
  host.kill_ui();
  EXPECT_TRUE(killed(plain));
  EXPECT_TRUE(killed(background));
  int status = 0;
  EXPECT_EQ(::waitpid(setup, &status, WNOHANG), 0);  // still running
  ::kill(setup, SIGKILL);
  ::waitpid(setup, &status, 0);
}

}  // namespace
}  // namespace sorvanel_updater
