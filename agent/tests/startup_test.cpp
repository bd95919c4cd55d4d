/*
 * Checks the start-up helpers that build service names and log text, find the installed app, read
 * the last build and take the agent lock. The text helpers are compared with exact strings. The
 * last two work on files beside the database path, and the database itself need not exist.
 */
#include "agent/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_agent::startup {
namespace {

TEST(Startup, ServiceNames) {
  using V = std::vector<std::string>;
  const std::string base(kBaseServiceName);
  EXPECT_EQ(base.size(), 39u);
  EXPECT_EQ(service_names("", ""), (V{base}));
  EXPECT_EQ(service_names("42", "42"), (V{base + ".42", base}));
  EXPECT_EQ(service_names("42", "41"), (V{base + ".42", base + ".41", base}));
  EXPECT_EQ(service_names("", "41"), (V{base + ".41", base}));
  // The view holds three characters with a NUL in the middle, and the name is cut there, giving
  // .4. The literal is split because \02 would be read as one octal escape.
  EXPECT_EQ(service_names(std::string_view("4\0" "2", 3), ""), (V{base + ".4", base}));
}

TEST(Startup, VersionTextAndLogLine) {
  EXPECT_EQ((BuildInfo{"1.2", ""}.text()), "development build");
  EXPECT_EQ((BuildInfo{"1.2", "345"}.text()), "1.2 (build 345)");
  // The 999 ms are cut off, not rounded up to :21. A time before 1970 is shown as the epoch
  // itself.
  EXPECT_EQ(log_line_text("started: x, pid 7", sorvanel_core::event::Timestamp{1'700'000'000'999}),
            "2023-11-14T22:13:20Z agent    started: x, pid 7\n");
  EXPECT_EQ(log_line_text("t", sorvanel_core::event::Timestamp{0}), "1970-01-01T00:00:00Z agent    t\n");
  EXPECT_EQ(log_line_text("t", sorvanel_core::event::Timestamp{-86'400'000}), "1970-01-01T00:00:00Z agent    t\n");
}

TEST(Startup, InstalledAppIsTheOutermostBundle) {
  EXPECT_EQ(installed_app_path("/Applications/Sorvanel.app/Contents/Library/LoginItems/SorvanelAgent.app/"
                               "Contents/MacOS/SorvanelAgent"),
            std::filesystem::path("/Applications/Sorvanel.app"));
  EXPECT_EQ(installed_app_path("/usr/local/bin/SorvanelAgent"), std::nullopt);
}

TEST(Startup, LastBuildAndTheLock) {
  sorvanel_core::testing::TempDir dir;
  const auto db = dir / "sorvanel.db";
  EXPECT_EQ(read_last_build(db), "");
  std::ofstream(dir / "agent-build") << " \n\t ";
  EXPECT_EQ(read_last_build(db), "");
  std::ofstream(dir / "agent-build") << " 341\n";
  EXPECT_EQ(read_last_build(db), "341");

  ::umask(022);
  // Success holds a descriptor, and closing it frees the lock. The second attempt comes from the
  // same process, so two opens there have to conflict, which classic fcntl record locks do not do.
  const auto first = take_agent_lock(db);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(sorvanel_platform::testing::mode_of(dir / "agent.lock"), 0600u);
  const auto second = take_agent_lock(db);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held);
  EXPECT_EQ(second.error().message, "Another agent is already running.");
  ::close(*first);
  // The lock file outlives the lock, so taking it again must also tighten the mode of an existing
  // file.
  sorvanel_platform::testing::make_loose(dir / "agent.lock");
  const auto again = take_agent_lock(db);
  ASSERT_TRUE(again);
  EXPECT_EQ(sorvanel_platform::testing::mode_of(dir / "agent.lock"), 0600u);
  ::close(*again);
  const auto nowhere = take_agent_lock(dir / "missing" / "sorvanel.db");
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().held);
  EXPECT_EQ(nowhere.error().message.find("Failed to lock "), 0u);
}

}  // namespace
}  // namespace sorvanel_agent::startup
