/*
 * Runs a flush function on one background thread. wake() sets pending_ under the mutex and
 * notifies; loop() sleeps until pending_ or closed_ is set, clears pending_ and calls flush_ with
 * the mutex released, so callers can post the next wake-up during a long flush.
 */
#include "ui/helpers/usage_sender.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/analytics/send.h"

namespace Sorvanel {

UsageSender::UsageSender(Flush flush, const Spawn& spawn) : flush_(std::move(flush)) {
  try {
    thread_ = spawn([this] { loop(); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s; usage events are not sent\n", e.what());
  }
}

UsageSender::~UsageSender() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wakeup_.notify_one();
  thread_.join();
}

void UsageSender::wake() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    if (pending_) return;
    pending_ = true;
  }
  wakeup_.notify_one();
}

void UsageSender::loop() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [this] { return pending_ || closed_; });
      // Tests pending_, not closed_: a wake-up posted before closing still gets its flush, and the
      // next pass returns.
      if (!pending_) return;
      // Cleared before the flush, so an event recorded during it can ask for another.
      pending_ = false;
    }
    if (auto sent = flush_(); !sent) std::fprintf(stderr, "Sending usage events failed: %s\n", sent.error().c_str());
  }
}

UsageSender& ANALYTICS_SENDER() {
  // Never destroyed: the thread may be sending while the process ends.
  static UsageSender* sender =
      new UsageSender([] { return sorvanel_analytics::flush(std::chrono::milliseconds(10'000)); });
  return *sender;
}

void start_updater_waiter(sorvanel_core::updater::Child child) {
  std::thread([child]() mutable { (void)child.wait(); }).detach();
}

}  // namespace Sorvanel
