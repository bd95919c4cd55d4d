/*
 * Checks where the updater's executable lies inside an app bundle and how it is launched from
 * there. Each test gets a fresh temporary folder with a bundle path in it; a small program copied
 * to the expected place records how it was started. The launch test waits for its processes before
 * it reads that record.
 */
#include "core/updater/launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace sorvanel_core::updater {
namespace {

namespace fs = std::filesystem;

class UpdaterLauncher : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sorvanel-updater-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and `tmpl` holds the real
    // folder name only afterwards.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root_ = tmpl;
    // Only a path so far: nothing exists there until a test creates it.
    bundle_ = root_ / "Sorvanel.app";
  }
  void TearDown() override { fs::remove_all(root_); }

  void install_standin() {
    const fs::path exe = executable_in(bundle_);
    fs::create_directories(exe.parent_path());
    // copy_file fails if the target exists, so call this once per test.
    fs::copy_file(SORVANEL_UPDATER_STANDIN, exe);
  }

  // Reads pairs separated by whitespace, the last value winning for a repeated key. A file that
  // can't be opened gives an empty map.
  std::map<std::string, std::string> read_record(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::string> out;
    std::string key, value;
    while (in >> key >> value) out[key] = value;
    return out;
  }

  fs::path root_, bundle_;
};

TEST_F(UpdaterLauncher, PathInsideTheBundle) {
  EXPECT_EQ(executable_in("/Applications/Sorvanel.app"),
            fs::path("/Applications/Sorvanel.app/Contents/Library/LoginItems/SorvanelAgent.app/"
                     "Contents/Helpers/SorvanelUpdater.app/Contents/MacOS/SorvanelUpdater"));
  EXPECT_EQ(executable_in("/Applications/Sorvanel.app/"), executable_in("/Applications/Sorvanel.app"));
}

TEST_F(UpdaterLauncher, StartsDetachedWithNullStreamsAndNoArguments) {
  install_standin();
  const fs::path record = root_ / "record";
  // Must come before start(), so that the variable is already in the environment when the process
  // is launched.
  setenv("SORVANEL_STANDIN_RECORD", record.c_str(), 1);
  auto first = start(bundle_);
  ASSERT_TRUE(first) << first.error();
  // A second start is a second process; keeping to one is the updater's job.
  auto second = start(bundle_);
  ASSERT_TRUE(second) << second.error();
  // Neither process has been waited for yet, so the system can't have reused the first pid for the
  // second.
  EXPECT_NE(first->pid(), second->pid());
  const auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ASSERT_TRUE(second->wait());

  const auto got = read_record(record);
  // The count includes the program's own name, so 1 means no arguments.
  EXPECT_EQ(got.at("argc"), "1");
  EXPECT_EQ(got.at("fd0"), "/dev/null");
  EXPECT_EQ(got.at("fd1"), "/dev/null");
  EXPECT_EQ(got.at("fd2"), "/dev/null");
  // A group id equal to the pid means the process leads its own group, so signals sent to the
  // test's group don't reach it.
  EXPECT_EQ(got.at("pgid"), got.at("pid"));
  EXPECT_NE(got.at("pgid"), std::to_string(getpgrp()));
}

TEST_F(UpdaterLauncher, MissingOrNotExecutableIsAnError) {
  auto missing = start(bundle_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("SorvanelUpdater"), std::string::npos);
  const fs::path exe = executable_in(bundle_);
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "not a program";
  // Replaces all permission bits, leaving a file that exists but can't be executed.
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(start(bundle_));
}

}  // namespace
}  // namespace sorvanel_core::updater
