// The clock that serial queues, their timers and semaphores run on. Programs
// use the monotonic system clock; tests use a ManualClock (fake_clock.h) and
// move time by hand, so that timers of seconds run in virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/wakeup.h"

namespace sorvanel_platform::dispatch {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  // Something that sleeps on this clock: a condition variable and the mutex
  // it is used with, or a Wakeup, and for a waiter that may sleep in poll()
  // instead, an eventfd. A clock that moves by itself wakes every
  // registered waiter after each move (taking the waiter's mutex, so no
  // wake-up is lost, raising its Wakeup and writing to its eventfd).
  struct Waiter {
    std::mutex* mutex = nullptr;
    std::condition_variable* wake = nullptr;
    int fd = -1;
    Wakeup* wakeup = nullptr;
  };

  virtual ~Clock() = default;

  // Monotonic time: never goes back, whatever happens to the wall clock.
  virtual time_point now() const = 0;

  // Blocks on `waiter.wake` (with `lock` held on `*waiter.mutex`) until it is
  // notified or `deadline` has passed on this clock. May return early; the
  // caller checks its condition and the time again.
  virtual void wait_until(const Waiter& waiter, std::unique_lock<std::mutex>& lock,
                          time_point deadline) = 0;

  // Sleeps on `wakeup` until it is raised or `deadline` has passed on this
  // clock, as the one thread that waits on it. May return early; the caller
  // checks its condition and the time again.
  virtual void wait_until(Wakeup& wakeup, time_point deadline) = 0;

  // A registered waiter must be removed before its mutex, condition
  // variable or Wakeup is destroyed.
  virtual void add_waiter(const Waiter& waiter) = 0;
  virtual void remove_waiter(const Waiter& waiter) = 0;
};

// The process's monotonic clock (CLOCK_MONOTONIC through steady_clock).
std::shared_ptr<Clock> system_clock();

}  // namespace sorvanel_platform::dispatch
