/*
 * Queues jobs with spawn and checks when, and on which thread, each job and its result callback
 * run. The manual executor holds everything until run_until_idle or advance is called, so its
 * tests set order and time themselves. The threaded one runs jobs on workers and brings results
 * back through the Qt event loop, which must be running for them to arrive.
 */
#include "ui/executor/executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <string>
#include <vector>

namespace Sorvanel::executor {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, JobsHandBackOnTheUiQueue) {
  ManualExecutor executor;
  std::vector<std::string> log;
  Task kept = spawn(executor, [&] { log.push_back("job"); return 7; }, [&](int v) { log.push_back("done " + std::to_string(v)); });
  EXPECT_TRUE(log.empty());
  // The count is 2 because the job and its callback are separate queue entries; the second, added
  // while draining, still runs in the same call.
  EXPECT_EQ(executor.run_until_idle(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"job", "done 7"}));
}

TEST(ManualExecutor, ADroppedTaskRunsItsJobButNotItsResult) {
  ManualExecutor executor;
  int jobs = 0;
  int applied = 0;
  {
    Task dropped = spawn(executor, [&] { return ++jobs; }, [&](int) { ++applied; });
  }
  Task replaced = spawn(executor, [&] { return ++jobs; }, [&](int) { ++applied; });
  // Assigning over the handle drops the second task before its result is applied, so three jobs
  // run but only the last result counts.
  replaced = spawn(executor, [&] { return ++jobs; }, [&](int) { ++applied; });
  executor.run_until_idle();
  EXPECT_EQ(jobs, 3);
  EXPECT_EQ(applied, 1);

  Task detached = spawn(executor, [&] { return ++jobs; }, [&](int) { ++applied; });
  detached.detach();
  executor.run_until_idle();
  EXPECT_EQ(applied, 2);
}

TEST(ManualExecutor, TimersRunAtTheirOwnTimes) {
  ManualExecutor executor;
  std::vector<std::int64_t> at;
  const auto start = executor.now();
  auto stamp = [&] { at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(executor.now() - start).count()); };
  // A loop that runs at once and then every 5 s, as the refresh does.
  std::function<void()> tick = [&] {
    stamp();
    executor.after(5000ms, tick);
  };
  tick();
  Task cancelled = later(executor, 2000ms, [&] { at.push_back(-1); });
  cancelled.cancel();
  executor.advance(4999ms);
  EXPECT_EQ(at, (std::vector<std::int64_t>{0}));
  // 4999 + 10001 = 15000, so three ticks fall due in one call. Each reads its own due time from
  // now(), and timers set while advancing also run.
  executor.advance(10001ms);
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 5000, 10000, 15000}));
  // The one left is the tick due at 20000; the cancelled timer is not counted.
  EXPECT_EQ(executor.timers(), 1u);
}

TEST(ThreadExecutor, ResultsComeBackOnTheUiThreadAndQueuedJobsFinish) {
  int argc = 1;
  char name[] = "executor_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::atomic<int> finished = 0;
  std::thread::id applied_on;
  {
    ThreadExecutor executor(2);
    Task task = spawn(executor, [] { return std::this_thread::get_id(); }, [&](std::thread::id job_thread) {
      applied_on = std::this_thread::get_id();
      EXPECT_NE(job_thread, applied_on);
      QCoreApplication::quit();
    });
    // Ends the loop if no result arrives, so the test fails on applied_on instead of hanging.
    QTimer::singleShot(20s, &app, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(applied_on, std::this_thread::get_id());
    // Jobs still queued when the executor goes are run, not dropped.
    for (int i = 0; i < 20; ++i) {
      // Two workers need about 10 ms for these, so leaving the block makes the destructor wait for
      // queued jobs.
      executor.background([&] {
        std::this_thread::sleep_for(1ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 20);
}

}  // namespace
}  // namespace Sorvanel::executor
