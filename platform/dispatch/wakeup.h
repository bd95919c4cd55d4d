// A flag that one thread sleeps on until another raises it, kept in one
// futex word. Raising it wakes the sleeper with one system call, and none at
// all when it is not asleep yet; the sleeper leaves with no lock to take or
// let go, as it would after a condition variable's wait (whose mutex comes
// back marked contended, so that letting it go is one more system call).
//
// One thread at a time waits on a Wakeup; any thread raises it. What the
// raiser wrote before raise() is seen by the waiter after wait().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sorvanel_platform::dispatch {

class Wakeup {
 public:
  // Raises the flag; a raised flag stays raised until it is waited for.
  void raise();
  // Waits until the flag is raised, then lowers it.
  void wait();
  // The same, giving up once the monotonic clock (steady_clock) reaches
  // `deadline`: true when it took a raise, false when the time ran out
  // first (the flag left lowered, a raise after that kept for the next wait).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  static constexpr std::uint32_t kLowered = 0, kRaised = 1, kAsleep = 2;
  std::atomic<std::uint32_t> state_ = kLowered;
};

}  // namespace sorvanel_platform::dispatch
