#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/fake_clock.h"

namespace sorvanel_platform::dispatch {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
  }
  void wait_until(const Waiter& waiter, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override {
    waiter.wake->wait_until(lock, deadline);
  }
  void wait_until(Wakeup& wakeup, time_point deadline) override {
    (void)wakeup.wait_until(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(deadline));
  }
  void add_waiter(const Waiter&) override {}
  void remove_waiter(const Waiter&) override {}
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// Starts an hour after the epoch of steady_clock so that "now minus a few
// seconds" never goes below zero in tests.
ManualClock::ManualClock() : now_(std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()) {}

Clock::time_point ManualClock::now() const { return time_point(duration(now_.load())); }

void ManualClock::wait_until(const Waiter& waiter, std::unique_lock<std::mutex>& lock,
                             time_point deadline) {
  if (now() < deadline) waiter.wake->wait(lock);
}

void ManualClock::wait_until(Wakeup& wakeup, time_point deadline) {
  // advance() raises every registered Wakeup after the move: one raised
  // after this look at the time is kept until the wait takes it.
  if (now() < deadline) wakeup.wait();
}

void ManualClock::add_waiter(const Waiter& waiter) {
  std::lock_guard guard(waiters_mutex_);
  waiters_.push_back(waiter);
}

void ManualClock::remove_waiter(const Waiter& waiter) {
  std::lock_guard guard(waiters_mutex_);
  std::erase_if(waiters_, [&](const Waiter& w) { return w.wake == waiter.wake && w.wakeup == waiter.wakeup; });
}

void ManualClock::advance(duration step) {
  if (step.count() < 0) return;
  std::lock_guard guard(waiters_mutex_);
  now_.fetch_add(step.count());
  for (const Waiter& w : waiters_) {
    // Taking the waiter's mutex orders this wake-up after the waiter's last
    // look at the time, so it cannot slip in between the look and the wait.
    if (w.mutex != nullptr) {
      { std::lock_guard waiter_guard(*w.mutex); }
      w.wake->notify_all();
    }
    if (w.wakeup != nullptr) w.wakeup->raise();
    if (w.fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(w.fd, &one, sizeof one);
    }
  }
}

}  // namespace sorvanel_platform::dispatch
