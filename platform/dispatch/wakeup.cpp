#include "platform/dispatch/wakeup.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace sorvanel_platform::dispatch {

namespace {

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  // Returns at once when the word no longer holds `expected`, so a raise
  // between the caller's look and this call is not lost.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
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

}  // namespace sorvanel_platform::dispatch
