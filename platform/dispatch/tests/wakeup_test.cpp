#include "platform/dispatch/wakeup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/fake_clock.h"

namespace sorvanel_platform::dispatch {
namespace {

TEST(Wakeup, ARaiseBeforeTheWaitIsKeptAndTakenOnce) {
  Wakeup wakeup;
  wakeup.raise();
  wakeup.raise();  // still one raise: the flag is not a count
  wakeup.wait();
  int seen = 0;
  std::thread raiser([&] {
    seen = 1;
    wakeup.raise();
  });
  wakeup.wait();  // a second wait sleeps until the next raise
  EXPECT_EQ(seen, 1);
  raiser.join();
}

TEST(Wakeup, TwoThreadsHandingATurnToAndFroLoseNoWakeUpAndSeeEachOthersWrites) {
  // Each side writes, raises the other's flag and waits on its own: a lost
  // wake-up would hang the test, a write not seen would show in the count.
  Wakeup ping, pong;
  constexpr int kRounds = 20000;
  int count = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.wait();
      ++count;
      pong.raise();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ++count;
    ping.raise();
    pong.wait();
    ASSERT_EQ(count, 2 * (i + 1));
  }
  other.join();
}

TEST(Wakeup, ATimedWaitTakesARaiseOrGivesUpAndKeepsALaterRaise) {
  using namespace std::chrono_literals;
  Wakeup wakeup;
  const auto past = std::chrono::steady_clock::now() - 1s;
  // A raise already there is taken even when the time is up.
  wakeup.raise();
  EXPECT_TRUE(wakeup.wait_until(past));
  EXPECT_FALSE(wakeup.wait_until(past));
  // Given up after sleeping: a raise after that is kept for the next wait,
  // which takes it at once.
  EXPECT_FALSE(wakeup.wait_until(std::chrono::steady_clock::now() + 1ms));
  wakeup.raise();
  EXPECT_TRUE(wakeup.wait_until(past));
  // A raise from another thread ends a wait long before its time.
  std::thread raiser([&] { wakeup.raise(); });
  EXPECT_TRUE(wakeup.wait_until(std::chrono::steady_clock::now() + 1h));
  raiser.join();
}

TEST(Wakeup, AManualClocksMoveWakesAWaiterRegisteredWithIt) {
  // The waiter sleeps until the clock passes its deadline: each move raises
  // its Wakeup, and it looks at the time again.
  using namespace std::chrono_literals;
  auto clock = std::make_shared<ManualClock>();
  Wakeup wakeup;
  const Clock::Waiter waiter{nullptr, nullptr, -1, &wakeup};
  clock->add_waiter(waiter);
  const auto deadline = clock->now() + 30ms;
  std::atomic<bool> done = false;
  std::thread sleeper([&] {
    while (clock->now() < deadline) clock->wait_until(wakeup, deadline);
    done = true;
  });
  while (!done) {
    clock->advance(10ms);
    std::this_thread::yield();
  }
  sleeper.join();
  EXPECT_GE(clock->now(), deadline);
  clock->remove_waiter(waiter);
}

}  // namespace
}  // namespace sorvanel_platform::dispatch
