// The waiting and installing steps on virtual time: a host whose clock jumps
// from one scheduled step to the next, whose window app is scripted by time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <queue>

#include "platform/testing/temp_dir.h"
#include "updater/waiting.h"

namespace sorvanel_updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Line {
  double at;
  std::string text;
};

// A Host without real time or processes. The clock moves only in run_steps, the scripted functions
// answer for the current virtual time, and each action is recorded with the time it was called.
// Recorded actions change nothing by themselves: a kill does not empty `running`, and an install
// does not change `build`, unless the test's script says so.
class VirtualHost : public Host {
 public:
  // Scripted world, by virtual time.
  std::function<bool(double)> in_use = [](double) { return false; };
  // The defaults describe a closed app of build 41 whose waiting window is still open.
  std::function<std::vector<pid_t>(double)> running = [](double) { return std::vector<pid_t>{}; };
  std::function<std::optional<std::string>(double)> build = [](double) { return std::string("41"); };
  bool window_open = true;

  // What happened.
  std::vector<Line> lines;
  std::optional<int> status;
  double ended_at = -1;
  std::vector<double> installs, kills, terminates, forces;
  int markers = 0;

  void log(std::string_view text) override { lines.push_back({now_, std::string(text)}); }
  void exit(int s) override {
    // The first exit counts; a later one changes neither the status nor the end time.
    if (status) return;
    status = s;
    ended_at = now_;
  }
  void after(double seconds, std::function<void()> step) override {
    // The running number keeps steps of equal time in the order they were scheduled, which the
    // queue alone does not promise.
    steps_.push({now_ + seconds, order_++, std::move(step)});
  }
  std::optional<std::string> installed_build() override { return build(now_); }
  bool waiting_window_open(const std::string&) override { return window_open; }
  bool ui_in_use() override { return in_use(now_); }
  std::vector<pid_t> instances() override { return running(now_); }
  void terminate(pid_t) override { terminates.push_back(now_); }
  void force_terminate(pid_t) override { forces.push_back(now_); }
  void write_reopen_marker() override { ++markers; }
  void kill_ui() override { kills.push_back(now_); }

  // The action holds a pointer to this host, so the host must outlive it.
  std::function<void()> install_action() {
    return [this] { installs.push_back(now_); };
  }

  // Runs the chain to its end; the clock jumps from step to step.
  void run(const UpdateItem& item) {
    wait_for_ui(*this, item, install_action());
    run_steps();
  }
  // Runs the scheduled steps until the run ends or none is left.
  void run_steps() {
    while (!status && !steps_.empty()) {
      // Copied and removed before it runs, because the step may schedule others and so change the
      // queue.
      Step s = steps_.top();
      steps_.pop();
      // Set before the step runs, so that what the step logs, asks and records carries its own
      // time.
      now_ = s.at;
      s.run();
    }
  }

  std::vector<std::string> texts_with(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.text.find(part) != std::string::npos) out.push_back(l.text);
    }
    return out;
  }
  double time_of(std::string_view part) const {
    for (const auto& l : lines) {
      if (l.text.find(part) != std::string::npos) return l.at;
    }
    // 0 is a real time here, so -1 stands for no such line.
    return -1;
  }

 private:
  struct Step {
    double at;
    std::uint64_t order;
    std::function<void()> run;
    // The priority queue hands out its greatest element, so the comparison is turned round: of
    // steps at 20 and 5, the one at 5 counts as greater and comes first. At equal times the lower
    // number wins.
    bool operator<(const Step& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  double now_ = 0;
  std::uint64_t order_ = 0;
  std::priority_queue<Step> steps_;
};

// Build 42 differs from the host's default 41, so the update counts as not yet installed.
const UpdateItem kItem{"1.3", "42"};

TEST(WaitForUI, TwoHoursInUseGivesALineEveryFiveMinutesThenBusy) {
  VirtualHost host;
  host.running = [](double) { return std::vector<pid_t>{700}; };
  host.in_use = [](double) { return true; };
  host.run(kItem);
  EXPECT_EQ(host.status, 75);
  EXPECT_EQ(host.ended_at, 7200);
  EXPECT_EQ(host.lines.front().text, "the UI is open and in use: waiting until it is not (every 20 s)");
  std::vector<std::string> expected;
  // Gives 24 lines, for 5 to 120 minutes. The last falls on 7200 s, the moment the wait ends, and
  // must still be written.
  for (int min = 5; min <= 120; min += 5) expected.push_back("the UI is still in use after " + std::to_string(min) + " min");
  EXPECT_EQ(host.texts_with("still in use"), expected);
  EXPECT_EQ(host.time_of("after 5 min"), 300);
  EXPECT_EQ(host.lines.back().text, "the UI stayed in use: the update goes in when it quits, or with a later check");
  // Giving up leaves the app alone: it is neither asked to quit nor marked, and no install is
  // requested.
  EXPECT_TRUE(host.installs.empty());
  EXPECT_TRUE(host.terminates.empty());
  EXPECT_EQ(host.markers, 0);
}

// The install loop: when the app is asked to install, killed and given up on,
// by the path into it. A window app the user works in is never killed.
TEST(InstallLoop, AsksKillsAndEndsAtItsTicks) {
  struct Case {
    const char* name;
    bool window_open;
    bool app_runs;
    bool in_use;
    // Virtual seconds at which the install is requested: 60 after the pause for a closed app, 0
    // when the update may not wait.
    double ask;
    std::vector<double> kills;
    const char* installing_line;
    const char* kill_line;
  };
  const char* killing = "the app is not replaced: killing the UI, should it still run";
  const char* left = "the app is not replaced, and the UI is in use: it is left running";
  const Case cases[] = {
      {"closed app", true, false, false, 60, {120}, "installing 1.3 (build 42) now (the UI is closed)", killing},
      {"may not wait, in the background", false, true, false, 0, {60},
       "installing 1.3 (build 42) now: it may not wait any longer", killing},
      {"may not wait, in use", false, true, true, 0, {}, "installing 1.3 (build 42) now: it may not wait any longer",
       left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHost host;
    host.window_open = c.window_open;
    // The app keeps running whatever is recorded, so the loop goes on to its last tick.
    if (c.app_runs) host.running = [](double) { return std::vector<pid_t>{700}; };
    host.in_use = [&](double) { return c.in_use; };
    host.run(kItem);
    EXPECT_EQ(host.lines.front().text, c.installing_line);
    EXPECT_THAT(host.installs, ElementsAre(c.ask));
    EXPECT_EQ(host.kills, c.kills);
    // The kill decision comes 60 s after the request: at 120 for the closed app and at 60 for the
    // other two. In the last case the line is logged but nothing is killed.
    EXPECT_EQ(host.time_of(c.kill_line), c.ask + 60);
    EXPECT_EQ(host.status, 75);
    // The same in all three cases, so the five minutes count from the start of the loop and not
    // from the request, which comes at 60 in the first.
    EXPECT_EQ(host.ended_at, 300);
    EXPECT_EQ(host.lines.back().text, "the app was not replaced in 5 min: giving up");
    // On neither path is a running app asked to quit or marked for reopening.
    EXPECT_TRUE(host.terminates.empty());
    EXPECT_EQ(host.markers, 0);
  }
}

// The framework can offer the same update twice (ready on quit, then its
// installer waiting): one chain waits, closes and installs.
TEST(WaitForUI, ASecondChainWhileOneRunsDoesNotStart) {
  VirtualHost host;
  host.running = [](double t) { return t < 40 ? std::vector<pid_t>{700} : std::vector<pid_t>{}; };
  host.in_use = [](double t) { return t < 40; };
  // Both calls return before any scheduled step has run, so the second one meets a chain that is
  // still waiting.
  EXPECT_TRUE(wait_for_ui(host, kItem, host.install_action()));
  EXPECT_FALSE(wait_for_ui(host, kItem, host.install_action()));
  host.run_steps();
  EXPECT_THAT(host.texts_with("installing"), ElementsAre("installing 1.3 (build 42) now (the UI is closed)"));
  EXPECT_THAT(host.texts_with("under way"), ElementsAre("an install is under way already: 1.3 (build 42) waits for it"));
  EXPECT_THAT(host.texts_with("waiting until"), ::testing::SizeIs(1));
  // The app is in use until 40, the check at 40 finds it closed, and the 60 s pause leads to 100.
  // A second chain would add another entry.
  EXPECT_THAT(host.installs, ElementsAre(100));
}

TEST(CloseUI, AnAppThatIgnoresTheRequestIsForcedAtTheTwentyFifthFiring) {
  // Two instances that quit only when forced.
  struct Host2 : VirtualHost {
    bool forced = false;
    // Records the call first, then lets the script report both instances as gone.
    void force_terminate(pid_t pid) override {
      VirtualHost::force_terminate(pid);
      forced = true;
    }
  } host;
  host.running = [&](double) { return host.forced ? std::vector<pid_t>{} : std::vector<pid_t>{700, 701}; };
  host.run(kItem);
  EXPECT_EQ(host.markers, 1);
  EXPECT_THAT(host.texts_with("closing the UI"), ElementsAre("closing the UI (pid 700, 701)"));
  // One request for each of the two instances, both at the start, while the reopen marker above is
  // written once.
  EXPECT_THAT(host.terminates, ElementsAre(0, 0));
  ASSERT_EQ(host.forces.size(), 2u);
  // The checks are 0.2 s apart, so the 25th comes at 5 s. Adding 0.2 repeatedly is not exact in
  // floating point, hence the tolerance.
  EXPECT_NEAR(host.forces[0], 25 * 0.2, 1e-9);
  EXPECT_NEAR(host.time_of("forcing it"), 5, 1e-9);
  EXPECT_NEAR(host.time_of("installer takes over"), 5, 1e-9);
  ASSERT_EQ(host.installs.size(), 1u);
  // 5 s of closing and then the 60 s pause.
  EXPECT_NEAR(host.installs[0], 65, 1e-9);
  // The scripted build stays at 41, so the run ends as not replaced.
  EXPECT_EQ(host.status, 75);
}

TEST(WaitForUI, EndsAsSoonAsTheNewBuildIsOnDisk) {
  struct Case {
    const char* name;
    // Virtual time from which the disk holds build 42. At 30 the run ends within the pause and no
    // request is made; at 75 it ends after the request at 60 and before the kill at 120.
    double installed_at;
    double ended_at;
    std::size_t asks;
  };
  const Case cases[] = {
      {"already installed", 0, 0, 0},
      {"installer took over in the pause", 30, 30, 0},
      {"installed after the ask", 75, 75, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHost host;
    host.build = [&](double t) { return std::string(t >= c.installed_at ? "42" : "41"); };
    host.run(kItem);
    EXPECT_EQ(host.status, 0);
    EXPECT_EQ(host.ended_at, c.ended_at);
    EXPECT_EQ(host.installs.size(), c.asks);
    EXPECT_TRUE(host.kills.empty());
    EXPECT_EQ(host.lines.back().text, "installed 1.3 (build 42)");
  }
}

TEST(WaitForUI, AnAppQuittingDuringTheWaitIsInstalledAsClosed) {
  VirtualHost host;
  host.running = [](double t) { return t < 30 ? std::vector<pid_t>{700} : std::vector<pid_t>{}; };
  host.in_use = [](double t) { return t < 30; };
  host.run(kItem);
  // The app quits at 30, but the checks come every 20 s, so the one at 40 is the first to see it.
  EXPECT_THAT(host.texts_with("not in use any more"), ElementsAre("the UI is not in use any more (after 40 s)"));
  EXPECT_THAT(host.texts_with("installing"), ElementsAre("installing 1.3 (build 42) now (the UI is closed)"));
  // The app quit by itself, so it is not opened again.
  EXPECT_EQ(host.markers, 0);
  EXPECT_THAT(host.installs, ElementsAre(100));
}

TEST(WaitForUI, AnAppInTheBackgroundIsMarkedClosedAndReopenedLater) {
  bool asked = false;
  struct Host2 : VirtualHost {
    // A local struct cannot use the test's local variables directly, so the flag is reached
    // through a pointer.
    bool* asked;
    void terminate(pid_t pid) override {
      VirtualHost::terminate(pid);
      *asked = true;
    }
  } h;
  h.asked = &asked;
  h.running = [&](double) { return asked ? std::vector<pid_t>{} : std::vector<pid_t>{700}; };
  h.run(kItem);
  EXPECT_EQ(h.markers, 1);
  EXPECT_THAT(h.texts_with("installing"),
              ElementsAre("installing 1.3 (build 42) now (the UI is open, not in use: it is opened again by the new agent)"));
  EXPECT_THAT(h.terminates, ElementsAre(0));
  EXPECT_TRUE(h.forces.empty());
  // The first check after the request, 0.2 s later, already finds the app gone.
  EXPECT_NEAR(h.time_of("installer takes over"), 0.2, 1e-9);
}

TEST(WaitForUI, NoInstalledBuildInstallsWithoutWaiting) {
  VirtualHost host;
  // Without an installed build the update does not wait, even though the app is reported in use:
  // the request comes at 0, without the pause.
  host.build = [](double) { return std::nullopt; };
  host.in_use = [](double) { return true; };
  host.run(kItem);
  EXPECT_EQ(host.lines.front().text, "installing 1.3 (build 42) now: it may not wait any longer");
  EXPECT_THAT(host.installs, ElementsAre(0));
}

TEST(UIInUse, RunningAndEitherFirstRunOrFrontmost) {
  // An app that is not running is not in use, whatever the other two arguments say.
  EXPECT_FALSE(ui_in_use(false, true, "no.halvdrune.sorvanel"));
  EXPECT_TRUE(ui_in_use(true, true, std::nullopt));
  EXPECT_TRUE(ui_in_use(true, false, "no.halvdrune.sorvanel"));
  // The agent's identifier begins with the app's, so the comparison must be of the whole text and
  // not of a prefix.
  EXPECT_FALSE(ui_in_use(true, false, "no.halvdrune.sorvanel.agent"));
  EXPECT_FALSE(ui_in_use(true, false, std::nullopt));
}

TEST(FirstRun, UnfinishedUntilTheOnboardingMarkerExists) {
  sorvanel_platform::testing::TempDir dir;
  EXPECT_TRUE(first_run_unfinished(dir.path()));
  std::ofstream(dir / "onboarding");
  EXPECT_FALSE(first_run_unfinished(dir.path()));
  // A directory that does not exist counts as finished, unlike an existing one without the marker.
  EXPECT_FALSE(first_run_unfinished(dir / "missing"));
}

// Sets the access and modification times in whole seconds; any fraction of `t` is lost.
void set_mtime(const std::filesystem::path& file, std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::system_clock::to_time_t(t);
  utimbuf times{secs, secs};
  ::utime(file.c_str(), &times);
}

TEST(WaitingWindow, OpenFromItsStartForADayAndUpToAMinuteAhead) {
  sorvanel_platform::testing::TempDir dir;
  const auto file = dir / "update-waiting";
  using std::chrono::seconds;
  // Cut to whole seconds like the file dates. With a fraction left in, the ages at the limits,
  // such as 86399 and 86400, would not be exact.
  const auto now = std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now()));
  struct Case {
    const char* name;
    // Seconds before now; a negative age is a file dated in the future. The window is open from
    // -60 up to but not including 86400.
    long long age;
    bool open;
  };
  const Case cases[] = {
      {"just begun", 0, true},       {"60 s ahead", -60, true},     {"61 s ahead", -61, false},
      {"almost a day", 86399, true}, {"a whole day", 86400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::trunc) << "41";
    // Comes after the write, which gives the file the current date.
    set_mtime(file, now - seconds(c.age));
    EXPECT_EQ(waiting_window_open("41", file, kWaitingWindowSeconds, now), c.open);
    // A file naming the build keeps its date.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // If a call renewed the date, the window would begin again with each check and never run out.
    EXPECT_EQ(st.st_mtime, std::chrono::system_clock::to_time_t(now - seconds(c.age)));
  }
}

TEST(WaitingWindow, AnOlderBuildStartsANewWindow) {
  sorvanel_platform::testing::TempDir dir;
  const auto file = dir / "update-waiting";
  const auto now = std::chrono::system_clock::now();
  // Two days old, so the window would be over if the file named build 41. Because it names another
  // build, the file is rewritten and a new window starts.
  std::ofstream(file) << "40";
  set_mtime(file, now - std::chrono::hours(48));
  EXPECT_TRUE(waiting_window_open("41", file, kWaitingWindowSeconds, now));
  std::string held;
  std::getline(std::ifstream(file), held);
  EXPECT_EQ(held, "41");
  // An unwritable place: the window counts as over.
  EXPECT_FALSE(waiting_window_open("41", dir / "missing/update-waiting", kWaitingWindowSeconds, now));
}

}  // namespace
}  // namespace sorvanel_updater
