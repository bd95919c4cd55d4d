// The usage-event sender: one thread that sends the stored usage events
// whenever it is woken. A wake-up waits in a slot of one: wake-ups while
// one already waits add nothing, since the waiting one sends every event
// recorded so far. Waking never blocks the caller.
#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/updater/launcher.h"

namespace Sorvanel {

class UsageSender {
 public:
  using Flush = std::function<std::expected<void, std::string>()>;
  // Starts a thread that runs the given work; throws std::system_error when
  // it cannot, as std::thread does.
  using Spawn = std::function<std::thread(std::function<void()>)>;

  // Starts the thread; "Sending usage events failed: {}" is printed for
  // each flush that fails. When no thread can be started that is printed
  // once, and the sender sends nothing: wake-ups are dropped and the events
  // stay stored.
  explicit UsageSender(Flush flush, const Spawn& spawn = [](std::function<void()> work) {
    return std::thread(std::move(work));
  });
  // Closes the slot and joins the thread after the flush under way.
  ~UsageSender();
  UsageSender(const UsageSender&) = delete;
  UsageSender& operator=(const UsageSender&) = delete;

  // Asks for a flush; dropped when one is already waiting.
  void wake();
  // Whether the thread runs.
  bool running() const { return thread_.joinable(); }

 private:
  void loop();

  Flush flush_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  bool pending_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// The process-wide sender, made with its thread on first use; it flushes
// with a budget of 10 seconds and lives until the process ends.
UsageSender& ANALYTICS_SENDER();

namespace onboarding {
// The first-run screens' name for the same sender.
inline UsageSender& FLUSH_REQUESTS() { return ANALYTICS_SENDER(); }
}  // namespace onboarding

// Waits, on a thread of its own that nobody joins, for the updater helper
// to end, so that it does not stay behind as a zombie.
void start_updater_waiter(sorvanel_core::updater::Child child);

}  // namespace Sorvanel
