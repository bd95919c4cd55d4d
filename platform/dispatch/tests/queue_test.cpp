#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/fake_clock.h"
#include "platform/dispatch/semaphore.h"

namespace sorvanel_platform::dispatch {
namespace {

using namespace std::chrono_literals;

struct VirtualQueue : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SerialQueue queue{"test.queue", clock};
  std::vector<int> ran;  // touched only on the queue, read after a sync

  void advance(Clock::duration step) {
    clock->advance(step);
    queue.sync([] {});
  }
};

TEST_F(VirtualQueue, RunsTasksInOrderAndTimersWhenTheirTimeComes) {
  queue.after(30s, [&] { ran.push_back(30); });
  queue.after(5ms, [&] { ran.push_back(5); });
  queue.async([&] { ran.push_back(1); });
  queue.after(5ms, [&] { ran.push_back(6); });  // same time: after the first one
  queue.after(-1s, [&] { ran.push_back(2); });  // a past time runs at once
  queue.sync([] {});
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  advance(4ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  advance(1ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 5, 6}));
  advance(29s);
  EXPECT_EQ(ran.size(), 4u);
  advance(995ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 5, 6, 30}));
}

TEST_F(VirtualQueue, TasksAddedByTasksRunAfterThoseAlreadyDue) {
  // Both tasks are queued before either runs (from a task on the queue, so
  // that the queue cannot start task 1 in between).
  queue.sync([&] {
    queue.async([&] {
      ran.push_back(1);
      queue.async([&] { ran.push_back(3); });
      queue.after(1s, [&] { ran.push_back(4); });
    });
    queue.async([&] { ran.push_back(2); });
  });
  queue.sync([] {});  // task 1 has run, so task 3 is ahead of the next sync
  queue.sync([] {});
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  advance(1s);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(VirtualQueue, SyncRunsOnTheQueueThread) {
  std::atomic<bool> on_queue = false;
  std::thread other([&] { queue.sync([&] { on_queue = queue.is_current(); }); });
  other.join();
  EXPECT_TRUE(on_queue);
  EXPECT_FALSE(queue.is_current());
}

TEST(SerialQueue, DestructionRunsDueTasksAndDropsLaterTimers) {
  std::atomic<int> ran = 0;
  auto clock = std::make_shared<ManualClock>();
  {
    SerialQueue queue("test.drain", clock);
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    queue.after(1s, [&] { ran += 1000; });
  }
  EXPECT_EQ(ran, 100);
}

// An owner that goes in one of the queue's own tasks (a connection whose
// last reference is a task's capture) takes the queue with it there: the
// queue ends without waiting for its own thread, and the tasks already due
// still run after the one that let go.
TEST(SerialQueue, ALastOwnerLettingGoInOneOfItsTasksEndsTheQueue) {
  std::mutex mutex;
  std::vector<int> ran;
  auto note = [&](int n) {
    std::lock_guard guard(mutex);
    ran.push_back(n);
  };
  Semaphore hold, ended;
  auto queue = std::make_shared<SerialQueue>("test.release", std::make_shared<ManualClock>());
  queue->async([&] { ASSERT_TRUE(hold.wait_for(10s)); });
  queue->async([&, last = queue]() mutable {
    last.reset();  // the queue goes here, on its own thread
    note(1);
  });
  queue->async([&] { note(2); });
  queue->async([&] { ended.signal(); });
  queue.reset();  // the task above now holds the only reference
  hold.signal();
  ASSERT_TRUE(ended.wait_for(10s));
  std::lock_guard guard(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, TimersRunOnTheSystemClock) {
  SerialQueue queue("test.system");
  Semaphore done;
  const auto start = queue.clock()->now();
  Clock::time_point ran_at;
  queue.after(2ms, [&] {
    ran_at = queue.clock()->now();
    done.signal();
  });
  ASSERT_TRUE(done.wait_for(10s));
  EXPECT_GE(ran_at - start, 2ms);
}

TEST(Semaphore, TimedWaitEndsInVirtualTimeOrOnSignal) {
  auto clock = std::make_shared<ManualClock>();
  Semaphore semaphore(clock);
  std::atomic<int> result = -1;
  std::thread waiter([&] { result = semaphore.wait_for(50ms) ? 1 : 0; });
  clock->advance(49ms);
  semaphore.signal();
  waiter.join();
  EXPECT_EQ(result, 1);

  result = -1;
  std::thread timed_out([&] { result = semaphore.wait_for(50ms) ? 1 : 0; });
  // Nobody signals: time moves on in steps until the waiter sees its
  // deadline pass (a step taken before it started only moves the deadline).
  while (result == -1) {
    clock->advance(50ms);
    std::this_thread::yield();
  }
  timed_out.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace sorvanel_platform::dispatch
