/*
 * Runs the status code on made-up times, so a minute of stalling takes no real time. A LifeWatcher
 * pass is given the time and a signal number, looks at the counters in SharedStatus, updates the
 * status that is read back through the database path, and returns whether to go on or why to end.
 * wait_for_writer gets its clock and its sleep as callbacks for the same reason. The recorder test
 * instead waits for real output on stderr.
 */
#include "agent/status_threads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/rule_watch.h"
#include "core/status.h"
#include "core/tests/stderr_file.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_agent::status {
namespace {

using namespace std::chrono_literals;
using Kind = LifeWatcher::Outcome::Kind;

struct LifeWatcherTest : ::testing::Test {
  sorvanel_core::testing::TempDir dir;
  std::filesystem::path db = dir / "sorvanel.db";
  std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
  LifeWatcher::Clock::time_point t0{};

  // Dereferences the result unchecked, so a pass must have written the status first.
  std::uint64_t stalled_in_file() { return sorvanel_core::agent_status::read(db)->stalled_seconds; }
};

TEST_F(LifeWatcherTest, StartWaitThenStallThenEnd) {
  LifeWatcher w(db, status, std::nullopt, t0);
  status->events_received = 5;
  // The store writer is not open yet: the start wait counts.
  EXPECT_EQ(w.pass(t0 + 3s, 0).kind, Kind::GoOn);
  EXPECT_EQ(stalled_in_file(), 3u);
  status->store_open = true;
  status->events_saved->store(5);
  EXPECT_EQ(w.pass(t0 + 4s, 0).stalled_seconds, 0u);
  // Saves keep up: no stall although events wait.
  status->events_received = 9;
  status->events_saved->store(6);
  EXPECT_EQ(w.pass(t0 + 5s, 0).stalled_seconds, 0u);
  // Nothing saved from here on.
  EXPECT_EQ(w.pass(t0 + 6s, 0).stalled_seconds, 0u);
  // The stall is counted from the pass that first finds events waiting and nothing newly handled,
  // here t0 + 6s: 36 - 6 gives 30, and 66 - 6 gives the 60 at which the watcher ends.
  EXPECT_EQ(w.pass(t0 + 36s, 0).stalled_seconds, 30u);
  const auto end = w.pass(t0 + 66s, 0);
  EXPECT_EQ(end.kind, Kind::Stalled);
  EXPECT_EQ(end.stalled_seconds, 60u);
  EXPECT_EQ(stalled_in_file(), 60u);  // the status of that pass already shows it
  const auto status_file = sorvanel_core::agent_status::read(db);
  EXPECT_EQ(status_file->events_received, 9u);
  EXPECT_EQ(status_file->events_saved, 6u);
}

TEST_F(LifeWatcherTest, DroppedEventsAreHandledNotStalled) {
  LifeWatcher w(db, status, std::nullopt, t0);
  status->store_open = true;
  // One batch of three given up, then no more traffic.
  status->events_received = 8;
  // 5 saved plus 3 dropped make the 8 received, so nothing is waiting and even the pass at 70s
  // goes on.
  status->events_saved->store(5);
  status->events_dropped->store(3);
  EXPECT_EQ(w.pass(t0 + 1s, 0).stalled_seconds, 0u);
  EXPECT_EQ(w.pass(t0 + 2s, 0).stalled_seconds, 0u);
  EXPECT_EQ(w.pass(t0 + 70s, 0).kind, Kind::GoOn);
  EXPECT_EQ(sorvanel_core::agent_status::read(db)->events_saved, 5u);
  // A writer that handles nothing while events wait still stalls.
  status->events_received = 9;
  // 9 received against 8 handled leaves one waiting. Counting starts at this pass, and 131 - 71
  // reaches 60.
  EXPECT_EQ(w.pass(t0 + 71s, 0).stalled_seconds, 0u);
  EXPECT_EQ(w.pass(t0 + 131s, 0).kind, Kind::Stalled);
}

TEST_F(LifeWatcherTest, SignalsAndReplacedExecutables) {
  const auto exe = dir / "Sorvanel.app/Contents/MacOS/SorvanelAgent";
  std::filesystem::create_directories(exe.parent_path());
  std::ofstream(exe) << "build 1";
  LifeWatcher w(db, status, exe, t0);
  status->store_open = true;
  EXPECT_EQ(w.pass(t0 + 1s, 0).kind, Kind::GoOn);
  const auto told = w.pass(t0 + 2s, 15);
  EXPECT_EQ(told.kind, Kind::Signalled);
  EXPECT_EQ(told.signal, 15);
  // The new content has another length, so the files differ in size even if both writes get the
  // same file time.
  std::ofstream(exe) << "build 2, longer";
  EXPECT_EQ(w.pass(t0 + 3s, 0).kind, Kind::Replaced);

  // Outside an app bundle the executable is never watched.
  const auto plain = dir / "SorvanelAgent";
  std::ofstream(plain) << "x";
  LifeWatcher free(db, status, plain, t0);
  std::ofstream(plain) << "changed";
  EXPECT_EQ(free.pass(t0 + 1s, 0).kind, Kind::GoOn);
}

TEST(EndAgent, SaveReport) {
  EXPECT_EQ(save_report(12, 12, 0.04), "all 12 events received are saved (0.0 s)");
  EXPECT_EQ(save_report(12, 12, 1.26), "all 12 events received are saved (1.3 s)");
  // With 12 - 9 = 3 events missing, the report gives their number and leaves the time out.
  EXPECT_EQ(save_report(12, 9, 3.0), "3 of 12 events received were not saved in time");
}

TEST(EndAgent, WaitsOnlyForEventsTheWriterHasNotHandled) {
  // A dropped event counts as handled for the wait but as not saved in the report. So 9 + 3 = 12
  // returns at once, while 9 + 1 = 10 waits the full 3 s, and both report 3 unsaved.
  const struct {
    const char* name;
    std::uint64_t saved, dropped;
    std::chrono::milliseconds waited;
    const char* report;
  } cases[] = {
      {"all saved", 12, 0, 0ms, "all 12 events received are saved (0.0 s)"},
      {"some dropped", 9, 3, 0ms, "3 of 12 events received were not saved in time"},
      {"some waiting", 9, 1, 3000ms, "3 of 12 events received were not saved in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedStatus status;
    status.events_received = 12;
    status.events_saved->store(c.saved);
    status.events_dropped->store(c.dropped);
    LifeWatcher::Clock::time_point now{};
    // The sleep callback moves now forward, which is what lets the wait reach its limit, as no
    // counter changes during the call.
    const auto report = wait_for_writer(
        status, 3s, [&] { return now; }, [&](std::chrono::milliseconds d) { now += d; });
    EXPECT_EQ(now - LifeWatcher::Clock::time_point{}, c.waited);
    EXPECT_EQ(report, c.report);
  }
}

TEST(LocalNetworksRecorder, ADatabaseItCannotUseIsNamed) {
  sorvanel_core::testing::TempDir dir;
  // SQLite can create a missing file but not a missing directory, so opening this path fails.
  const auto database = dir / "missing" / "sorvanel.db";
  auto decider = std::make_shared<sorvanel_core::rules::decider::FlowDecider>(
      rules::default_rules(), sorvanel_core::names::Names{}, sorvanel_core::networks::LocalNetworks{});
  // In place before the spawn so that both lines are caught.
  sorvanel_core::testing::StderrFile err;
  spawn_local_networks_recorder(database, decider);
  EXPECT_EQ(err.wait_for_lines(2), "Recording local networks in the database " + database.string() +
                                       " failed: unable to open database file\n"
                                       "Reading local networks from the database " + database.string() +
                                       " failed: unable to open database file\n");
}

}  // namespace
}  // namespace sorvanel_agent::status
