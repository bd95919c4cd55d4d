#include "agent/updates.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/status.h"
#include "core/updater/launcher.h"
#include "platform/testing/file_mode.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvanel_analytics::event::VersionUpdate;
using testing::ElementsAre;
using testing::HasSubstr;

// A file that cannot be opened reads as an empty string, so comparing with expected text also
// fails when the file is missing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An app bundle in a temporary folder, with the updater stand-in and a
// window app written as a shell script where a test needs them; the
// supervision's clocks move only when it sleeps.
class Updates : public testing::Test {
 protected:
  void SetUp() override {
    // The build file and the reopen marker live in this folder. Without it, writing the build file
    // fails, which one case below brings about on purpose with another path.
    fs::create_directories(database_.parent_path());
    hooks_.steady_now = [this] { return steady_; };
    hooks_.system_now = [this] { return system_; };
    // The sleep is recorded and both clocks are moved before the callback runs, so a callback can
    // count the current sleep in sleeps_ and has the last word on the clocks.
    hooks_.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      steady_ += d;
      system_ += d;
      if (on_sleep_) on_sleep_(d);
      // Real children need a little real time to end between polls.
      if (d <= 500ms && real_pause_.count() > 0) std::this_thread::sleep_for(real_pause_);
    };
    hooks_.log = [this](std::string_view line) { log_.emplace_back(line); };
    hooks_.track = [this](const sorvanel_analytics::UsageEvent& e) { tracked_.push_back(e); };
    // The body runs inline on the caller's thread, not beside it. With run_spawned_ false it is
    // counted and dropped.
    hooks_.spawn = [this](std::function<void()> body) {
      ++spawned_;
      if (run_spawned_) body();
    };
  }

  // Each line of the plan stands for one run of the updater, in order: "75\n0\n" fails once, then
  // succeeds. The child finds the plan through the environment, which is set for the whole test
  // process and replaced by the next call.
  void install_updater(std::string_view plan) {
    const fs::path exe = sorvanel_core::updater::executable_in(app_);
    fs::create_directories(exe.parent_path());
    fs::copy_file(SORVANEL_UPDATER_STANDIN, exe);
    std::ofstream(dir_ / "plan") << plan;
    setenv("SORVANEL_STANDIN_PLAN", (dir_ / "plan").c_str(), 1);
  }

  // Writing over an earlier script lets a test change the window app's behaviour halfway through.
  void install_window_app(std::string_view script) {
    const fs::path exe = app_ / "Contents/MacOS/Sorvanel";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(exe, fs::perms::owner_all);
  }

  std::vector<std::string> lines_with(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& l : log_) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  // Declared first because the paths below are built from it; members are initialized in this
  // order.
  sorvanel_platform::testing::TempDir dir_;
  fs::path app_ = dir_ / "Sorvanel.app";
  fs::path database_ = dir_ / "support/sorvanel.db";
  fs::path build_file_ = dir_ / "support/agent-build";
  std::shared_ptr<SharedStatus> status_ = std::make_shared<SharedStatus>();
  Hooks hooks_;
  std::chrono::steady_clock::time_point steady_{};
  // Starts well past the epoch, which leaves room for a test to set the clock back.
  std::chrono::system_clock::time_point system_ = std::chrono::system_clock::time_point{} + 1000h;
  // Real time given to children on each short poll. At zero the pretend clock races ahead of the
  // child, which is how the time limits are reached quickly.
  std::chrono::milliseconds real_pause_{1};
  std::function<void(std::chrono::milliseconds)> on_sleep_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> log_;
  std::vector<sorvanel_analytics::UsageEvent> tracked_;
  int spawned_ = 0;
  bool run_spawned_ = true;
};

TEST(UpdaterSchedule, SixHoursAfterAGoodRunADoublingBackOffAfterFailures) {
  UpdaterSchedule schedule;
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(schedule.after_run(false).count());
  // The wait doubles from 300 s: the seventh failure gives 19200, and the eighth would give 38400
  // but is held at 21600, six hours. The good run after it clears the count, so the next failure
  // starts at 300 again.
  EXPECT_THAT(waits, ElementsAre(300, 600, 1200, 2400, 4800, 9600, 19200, 21600, 21600));
  EXPECT_EQ(schedule.after_run(true).count(), 21600);
  EXPECT_EQ(schedule.after_run(false).count(), 300);
}

TEST(OutcomeText, SignalCodeOrOk) {
  EXPECT_EQ(outcome_text(0), "ok");
  // These are raw wait statuses: the exit code sits in the second byte, and a bare signal number
  // means death by that signal.
  EXPECT_EQ(outcome_text(75 << 8), "exit 75");
  EXPECT_EQ(outcome_text(SIGKILL), "killed");
}

TEST_F(Updates, RunsTheUpdaterOnItsSchedule) {
  install_updater("75\n75\n0\n75\n");
  UpdaterSchedule schedule;
  auto run = start_updater(app_, hooks_);
  ASSERT_TRUE(run);
  // Each turn sees the given run to its end, waits as the schedule says and returns the next run.
  // Four turns therefore log four endings but five starts, the first coming from start_updater.
  for (int i = 0; i < 4; ++i) run = updater_turn(app_, std::move(run), schedule, hooks_);
  EXPECT_THAT(lines_with("the next check is in"),
              ElementsAre("the next check is in 5 min", "the next check is in 10 min",
                          "the next check is in 360 min", "the next check is in 5 min"));
  const auto ended = lines_with("the updater ended");
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_THAT(ended[0], testing::StartsWith("the updater ended (exit 75) after "));
  EXPECT_THAT(ended[2], testing::StartsWith("the updater ended (ok) after "));
  EXPECT_EQ(lines_with("starting the updater").size(), 5u);
  // The waits are slept out in slices of at most a minute.
  for (auto d : sleeps_) EXPECT_LE(d, 60s);
  ASSERT_TRUE(run);
  // The fifth run has no line in the plan and belongs to the test, so it is ended and reaped here.
  run->kill();
  (void)run->wait();
}

TEST_F(Updates, AnUpdaterThatCannotStartWaitsFiveMinutesAndAClockGoingBackEndsTheWait) {
  auto run = start_updater(app_, hooks_);
  EXPECT_FALSE(run);
  EXPECT_THAT(lines_with("cannot start the updater: "), testing::SizeIs(1));
  // Each slice moves the wall clock on by at most a minute and this sets it back an hour, so the
  // wait is over after a single sleep instead of lasting five minutes.
  on_sleep_ = [this](std::chrono::milliseconds) { system_ -= 1h; };
  UpdaterSchedule schedule;
  // A turn without a run has no ending to log, yet counts as a failure and waits the first 5
  // minutes.
  run = updater_turn(app_, std::nullopt, schedule, hooks_);
  EXPECT_FALSE(run);
  EXPECT_TRUE(lines_with("the updater ended").empty());
  EXPECT_THAT(lines_with("the next check is in"), ElementsAre("the next check is in 5 min"));
  EXPECT_EQ(sleeps_.size(), 1u);
}

TEST_F(Updates, AnUpdaterThatHangsIsKilledAfterFiveHours) {
  install_updater("hang\nsignal\n");
  // Five hours of polls must pass without real pauses. The pause returns before the second turn,
  // whose child has to end by its own signal.
  real_pause_ = 0ms;
  UpdaterSchedule schedule;
  auto run = start_updater(app_, hooks_);
  ASSERT_TRUE(run);
  run = updater_turn(app_, std::move(run), schedule, hooks_);
  EXPECT_THAT(lines_with("in time"), ElementsAre("the updater did not end in time: killed"));
  EXPECT_GE(steady_ - std::chrono::steady_clock::time_point{}, 18000s);
  real_pause_ = 1ms;
  run = updater_turn(app_, std::move(run), schedule, hooks_);
  EXPECT_THAT(lines_with("the updater ended"), ElementsAre(testing::StartsWith("the updater ended (killed) after ")));
  // The hang counted as a failure too, so the second wait is doubled.
  EXPECT_THAT(lines_with("the next check is in"),
              ElementsAre("the next check is in 5 min", "the next check is in 10 min"));
  if (run) {
    run->kill();
    (void)run->wait();
  }
}

TEST_F(Updates, TheBuildCheckFirstStartUnchangedChangedAndUnreadable) {
  // Only the decision to update is tested here, so the work it spawns is not run.
  run_spawned_ = false;
  check_agent_build(app_, database_, status_, "42", hooks_);
  EXPECT_THAT(log_, ElementsAre("first start of build 42"));
  EXPECT_EQ(read_file(build_file_), "42");

  log_.clear();
  // Space and line ends around the stored build do not count: " 42\n" equals "42", so nothing is
  // logged, tracked or spawned.
  std::ofstream(build_file_) << " 42\n";
  check_agent_build(app_, database_, status_, "42", hooks_);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(spawned_, 0);
  EXPECT_TRUE(tracked_.empty());

  std::ofstream(build_file_) << "41";
  check_agent_build(app_, database_, status_, "42", hooks_);
  EXPECT_THAT(log_, ElementsAre("the app was updated, build 41 to 42: updating the system extension"));
  EXPECT_THAT(tracked_, ElementsAre(sorvanel_analytics::UsageEvent{VersionUpdate{VersionUpdate::Component::Agent}}));
  EXPECT_EQ(spawned_, 1);

  log_.clear();
  fs::remove(build_file_);
  // A directory in the file's place makes the read fail. That is treated as a change from an
  // unknown build, not as a first start, so the extension is still updated.
  fs::create_directory(build_file_);
  check_agent_build(app_, database_, status_, "42", hooks_);
  EXPECT_THAT(log_, ElementsAre("cannot read " + build_file_.string() + ": Is a directory",
                                "the app was updated, build unknown to 42: updating the system extension"));

  log_.clear();
  // A missing file means a first start even where the build cannot be stored; the failed write is
  // only logged.
  check_agent_build(app_, dir_ / "missing/sorvanel.db", status_, "42", hooks_);
  EXPECT_THAT(log_, ElementsAre("first start of build 42", "cannot write " + (dir_ / "missing/agent-build").string() +
                                                                ": No such file or directory"));

  // A development build has no build to name.
  log_.clear();
  // This is still the empty directory made above.
  fs::remove(build_file_);
  check_agent_build(app_, database_, status_, "", hooks_);
  EXPECT_THAT(log_, ElementsAre("first start of development build"));
}

TEST_F(Updates, TheBuildFileIsItsOwnersOnly) {
  ::umask(022);
  run_spawned_ = false;
  check_agent_build(app_, database_, status_, "42", hooks_);
  EXPECT_EQ(sorvanel_platform::testing::mode_of(build_file_), 0600u);
  // The second write meets an existing file, where a mode given at creation would have no effect,
  // so the mode must be set on rewriting as well.
  sorvanel_platform::testing::make_loose(build_file_);
  ASSERT_TRUE(write_text_file(build_file_, "43", hooks_));
  EXPECT_EQ(sorvanel_platform::testing::mode_of(build_file_), 0600u);
  EXPECT_EQ(read_file(build_file_), "43");
}

TEST_F(Updates, ActivationLogsTheWindowAppsOutputAndItsOutcome) {
  // The carriage return is stripped from the logged line, and the two arguments show how the
  // window app is called.
  install_window_app(R"(printf 'asked for %s %s\r\nsecond\n' "$1" "$2"; exit 0)");
  EXPECT_TRUE(activate_extension(app_, hooks_));
  EXPECT_THAT(log_, ElementsAre("extension: asked for --setup activate", "extension: second",
                                "the extension update ended (ok)"));

  log_.clear();
  install_window_app("printf 'no final line feed'; exit 3");
  EXPECT_FALSE(activate_extension(app_, hooks_));
  EXPECT_THAT(log_, ElementsAre("extension: no final line feed", "the extension update ended (exit 3)"));

  log_.clear();
  // The shell prints the byte 0xFF, which is not valid UTF-8. The line is left out of the log, and
  // the outcome is unaffected.
  install_window_app("printf '\\377\\n'; exit 0");
  EXPECT_TRUE(activate_extension(app_, hooks_));
  EXPECT_THAT(log_, ElementsAre("the extension update ended (ok)"));

  log_.clear();
  fs::remove(app_ / "Contents/MacOS/Sorvanel");
  EXPECT_FALSE(activate_extension(app_, hooks_));
  EXPECT_THAT(log_, ElementsAre("cannot run " + (app_ / "Contents/MacOS/Sorvanel").string() +
                                ": No such file or directory"));
}

TEST_F(Updates, AnActivationWaitingForApprovalIsKilledAfterTwoMinutes) {
  // With exec, sleep takes over the shell's process, so killing the child leaves no sleep behind
  // holding the output open.
  install_window_app("echo 'waiting for approval'; exec sleep 1000");
  // The script has spoken before the polls begin to count.
  on_sleep_ = [this](std::chrono::milliseconds) {
    if (sleeps_.size() == 1) std::this_thread::sleep_for(200ms);
  };
  real_pause_ = 0ms;
  EXPECT_FALSE(activate_extension(app_, hooks_));
  EXPECT_THAT(log_, ElementsAre("extension: waiting for approval",
                                "the extension update did not end in 120 s: does it wait for the user's approval?"));
  EXPECT_GE(steady_ - std::chrono::steady_clock::time_point{}, 120s);
}

TEST_F(Updates, TheExtensionUpdateWaitsForTheFirstRunThenRetriesUntilConnected) {
  install_window_app("echo run >> \"$(dirname \"$0\")/runs\"; exit 0");
  const fs::path runs = app_ / "Contents/MacOS/runs";
  int five_second_sleeps = 0;
  // The first 5 s sleep is the wait for the first run, the second the pause after an activation
  // that succeeded without a connection. Sleeps of other lengths are ignored. The script thus runs
  // twice before the update is done.
  on_sleep_ = [&](std::chrono::milliseconds d) {
    if (d != 5s) return;
    if (++five_second_sleeps == 1) {
      EXPECT_FALSE(fs::exists(runs));  // no activation before the first run is done
      ASSERT_TRUE(sorvanel_core::onboarding::note_finished(database_));
    } else {
      status_->first_name_connected = true;
    }
  };
  update_extension(app_, database_, status_, "42", build_file_, hooks_);
  EXPECT_EQ(log_.front(), "the first run is not finished: the extension waits for it");
  EXPECT_THAT(lines_with("agent cannot"),
              ElementsAre("the new extension is installed, but the agent cannot connect to it"));
  EXPECT_THAT(lines_with("trying again"), ElementsAre("the extension is not updated: trying again in 5 s"));
  EXPECT_EQ(log_.back(), "the system extension is on build 42");
  EXPECT_THAT(tracked_, ElementsAre(sorvanel_analytics::UsageEvent{VersionUpdate{VersionUpdate::Component::Extension}}));
  EXPECT_EQ(read_file(build_file_), "42");
  EXPECT_EQ(read_file(runs), "run\nrun\n");
}

TEST_F(Updates, ExtensionRetriesDoubleUpToFiveMinutes) {
  ASSERT_TRUE(sorvanel_core::onboarding::note_finished(database_));
  // No window app to run until the eighth retry.
  std::vector<long> retries;
  on_sleep_ = [&](std::chrono::milliseconds d) {
    // Shorter sleeps are not retries. The pauses double from 5 s, and after 160 the next would be
    // 320 but is held at 300. Eight attempts fail for want of a window app; the ninth succeeds.
    if (d < 5s) return;
    retries.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    if (retries.size() == 8) {
      install_window_app("exit 0");
      status_->first_name_connected = true;
    }
  };
  update_extension(app_, database_, status_, "43", build_file_, hooks_);
  EXPECT_THAT(retries, ElementsAre(5, 10, 20, 40, 80, 160, 300, 300));
  EXPECT_EQ(lines_with("cannot run ").size(), 8u);
  EXPECT_EQ(read_file(build_file_), "43");
}

TEST_F(Updates, ReopeningTheWindowAppRemovesTheMarkerFirst) {
  reopen_ui(app_, database_, hooks_);
  EXPECT_TRUE(log_.empty());

  const fs::path marker = database_.parent_path() / "reopen-ui";
  std::ofstream{marker};
  reopen_ui(app_, database_, hooks_);
  // The marker is gone although opening failed, so a window app that cannot start is not tried
  // again for the same marker.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(log_, ElementsAre("the UI was open when the update began: opening it again, in the background",
                                HasSubstr("cannot open the UI: ")));

  log_.clear();
  const fs::path record = dir_ / "opened";
  // The record is written under another name and then moved, so once it exists it is complete and
  // the poll below cannot read it half written.
  install_window_app("echo \"$@\" > " + (dir_ / "opened.tmp").string() + "; mv " + (dir_ / "opened.tmp").string() +
                     " " + record.string());
  std::ofstream{marker};
  reopen_ui(app_, database_, hooks_);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(log_, ElementsAre("the UI was open when the update began: opening it again, in the background"));
  // The window app runs on its own; wait (boundedly) for its record.
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_file(record), "--background\n");
}

}  // namespace
}  // namespace sorvanel_agent::updates
