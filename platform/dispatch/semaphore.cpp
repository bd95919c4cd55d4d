#include "platform/dispatch/semaphore.h"

#include <utility>

namespace sorvanel_platform::dispatch {

Semaphore::Semaphore(std::shared_ptr<Clock> clock, long count)
    : clock_(std::move(clock)), count_(count) {
  clock_->add_waiter(Clock::Waiter{&mutex_, &wake_});
}

Semaphore::~Semaphore() { clock_->remove_waiter(Clock::Waiter{&mutex_, &wake_}); }

void Semaphore::signal() {
  // Notified under the lock: a waiter that sees the count may destroy the
  // semaphore as soon as it returns, which it cannot do before this unlocks.
  std::lock_guard guard(mutex_);
  ++count_;
  wake_.notify_one();
}

bool Semaphore::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (count_ <= 0) {
    if (clock_->now() >= deadline) return false;
    clock_->wait_until(Clock::Waiter{&mutex_, &wake_}, lock, deadline);
  }
  --count_;
  return true;
}

}  // namespace sorvanel_platform::dispatch
