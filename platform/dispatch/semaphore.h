// A counting semaphore whose timed waits run on a Clock, so that a wait of
// 50 ms can pass in virtual time in tests.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/clock.h"

namespace sorvanel_platform::dispatch {

class Semaphore {
 public:
  explicit Semaphore(std::shared_ptr<Clock> clock = system_clock(), long count = 0);
  ~Semaphore();

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // Takes one count, waiting until `deadline` on the clock at most; false
  // when the time ran out first.
  bool wait_until(Clock::time_point deadline);
  bool wait_for(Clock::duration timeout) { return wait_until(clock_->now() + timeout); }

 private:
  const std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  long count_;
};

}  // namespace sorvanel_platform::dispatch
