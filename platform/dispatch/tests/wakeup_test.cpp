#include "platform/dispatch/wakeup.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace sorvanel_platform::dispatch
