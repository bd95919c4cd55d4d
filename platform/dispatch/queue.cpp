#include "platform/dispatch/queue.h"

#include <pthread.h>

#include <cassert>
#include <utility>

namespace sorvanel_platform::dispatch {

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)) {
  clock_->add_waiter(Clock::Waiter{&state_->mutex, &state_->wake});
  thread_ = std::thread([state = state_, clock = clock_] { run(state, clock); });
  thread_id_ = thread_.get_id();
  const std::string thread_name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), thread_name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A stopping thread never waits on the clock again: the clock may forget
  // it before the thread has ended.
  if (is_current()) {
    thread_.detach();
  } else {
    thread_.join();
  }
  clock_->remove_waiter(Clock::Waiter{&state_->mutex, &state_->wake});
}

void SerialQueue::async(Task task) { add(clock_->now(), std::move(task)); }

void SerialQueue::after(Clock::duration delay, Task task) {
  const Clock::time_point now = clock_->now();
  add(delay.count() > 0 ? now + delay : now, std::move(task));
}

void SerialQueue::at(Clock::time_point due, Task task) { add(due, std::move(task)); }

void SerialQueue::sync(const Task& task) {
  assert(!is_current());
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;
  async([&] {
    task();
    std::lock_guard guard(done_mutex);
    done = true;
    done_wake.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_wake.wait(lock, [&] { return done; });
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == thread_id_; }

void SerialQueue::add(Clock::time_point due, Task task) {
  bool first = false;
  {
    std::lock_guard guard(state_->mutex);
    const std::uint64_t order = state_->next_order++;
    state_->tasks.push(Timed{due, order, std::move(task)});
    // A task due after the first one changes nothing for the queue's
    // thread, which sleeps until the first is due (or runs a task).
    first = state_->tasks.top().order == order;
  }
  if (first) state_->wake.notify_all();
}

void SerialQueue::run(const std::shared_ptr<State>& state, const std::shared_ptr<Clock>& clock) {
  std::unique_lock lock(state->mutex);
  while (true) {
    if (state->tasks.empty()) {
      if (state->stopping) return;
      state->wake.wait(lock);
      continue;
    }
    const Clock::time_point due = state->tasks.top().due;
    if (due > clock->now()) {
      if (state->stopping) return;
      clock->wait_until(Clock::Waiter{&state->mutex, &state->wake}, lock, due);
      continue;
    }
    Task task = std::move(const_cast<Timed&>(state->tasks.top()).task);
    state->tasks.pop();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace sorvanel_platform::dispatch
