#include "platform/dispatch/wakeup.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace sorvanel_platform::dispatch {

namespace {

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  // Returns at once when the word no longer holds `expected`, so a raise
  // between the caller's look and this call is not lost.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// The same, until the monotonic clock reaches `at` (absolute, the clock
// steady_clock reads).
void futex_wait_until(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec& at) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void Wakeup::raise() {
  if (state_.exchange(kRaised, std::memory_order_release) == kAsleep) futex_wake(state_);
}

void Wakeup::wait() {
  while (true) {
    std::uint32_t seen = kRaised;
    if (state_.compare_exchange_strong(seen, kLowered, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // Lowered: say so before sleeping, unless it was raised meanwhile.
    if (seen == kLowered &&
        !state_.compare_exchange_strong(seen, kAsleep, std::memory_order_relaxed, std::memory_order_relaxed)) {
      continue;
    }
    futex_wait(state_, kAsleep);
  }
}

bool Wakeup::wait_until(std::chrono::steady_clock::time_point deadline) {
  const auto since_epoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec at{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
  while (true) {
    std::uint32_t seen = kRaised;
    if (state_.compare_exchange_strong(seen, kLowered, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Marked asleep by an earlier round: lowered again, so that a raise
      // after this makes no system call; raised meanwhile, it is taken.
      if (seen == kAsleep &&
          !state_.compare_exchange_strong(seen, kLowered, std::memory_order_relaxed, std::memory_order_relaxed)) {
        continue;
      }
      return false;
    }
    if (seen == kLowered &&
        !state_.compare_exchange_strong(seen, kAsleep, std::memory_order_relaxed, std::memory_order_relaxed)) {
      continue;
    }
    futex_wait_until(state_, kAsleep, at);
  }
}

}  // namespace sorvanel_platform::dispatch
