// A clock that stands still until a test moves it. Queues and semaphores on it
// see the new time at once; run `queue.sync([] {})` after `advance` to let the
// timers that came due finish before looking at their effects.
#pragma once

#include <atomic>
#include <vector>

#include "platform/dispatch/clock.h"

namespace sorvanel_platform::dispatch {

class ManualClock final : public Clock {
 public:
  ManualClock();

  time_point now() const override;
  void wait_until(const Waiter& waiter, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override;
  void wait_until(Wakeup& wakeup, time_point deadline) override;
  void add_waiter(const Waiter& waiter) override;
  void remove_waiter(const Waiter& waiter) override;

  // Moves time forward (a negative step is ignored) and wakes every waiter.
  void advance(duration step);

 private:
  std::atomic<duration::rep> now_;
  std::mutex waiters_mutex_;
  std::vector<Waiter> waiters_;
};

}  // namespace sorvanel_platform::dispatch
