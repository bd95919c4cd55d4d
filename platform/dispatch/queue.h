// A serial dispatch queue: one thread runs its tasks one at a time, in the
// order they came due. `async` tasks come due at once, `after` tasks when the
// queue's clock reaches their time; tasks due at the same time run in the
// order they were added.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/clock.h"

namespace sorvanel_platform::dispatch {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // `label` names the queue (and, cut to 15 bytes, its thread).
  explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = system_clock());
  // Runs the tasks that are already due, then stops; timers still ahead are
  // dropped. Called from one of the queue's own tasks (its last owner let
  // go there), it returns at once and the thread ends on its own once the
  // due tasks have run.
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task);
  // Runs `task` once `delay` has passed on the queue's clock (at once for a
  // delay of zero or less).
  void after(Clock::duration delay, Task task);
  // Runs `task` once the queue's clock reaches `due` (at once for a time
  // already past).
  void at(Clock::time_point due, Task task);
  // Runs `task` on the queue and waits for it. Calling it from the queue's
  // own thread would wait for ever: that is a programming error (asserted).
  void sync(const Task& task);

  const std::string& label() const { return label_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  // Whether the calling thread is this queue's thread.
  bool is_current() const;

 private:
  struct Timed {
    Clock::time_point due;
    std::uint64_t order;
    Task task;
  };
  struct Later {
    bool operator()(const Timed& a, const Timed& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  // What the thread works on, shared with it so that it can outlive the
  // queue object when that goes in one of its own tasks.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::priority_queue<Timed, std::vector<Timed>, Later> tasks;
    std::uint64_t next_order = 0;
    bool stopping = false;
  };

  void add(Clock::time_point due, Task task);
  static void run(const std::shared_ptr<State>& state, const std::shared_ptr<Clock>& clock);

  const std::string label_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace sorvanel_platform::dispatch
