#include "platform/dispatch/queue.h"

#include <pthread.h>

#include <cassert>
#include <utility>

namespace sorvanel_platform::dispatch {

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)) {
  clock_->add_waiter(Clock::Waiter{&mutex_, &wake_});
  thread_ = std::thread([this] { run(); });
  const std::string thread_name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), thread_name.c_str());
}

SerialQueue::~SerialQueue() {
  assert(!is_current());
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  clock_->remove_waiter(Clock::Waiter{&mutex_, &wake_});
}

void SerialQueue::async(Task task) { add(clock_->now(), std::move(task)); }

void SerialQueue::after(Clock::duration delay, Task task) {
  const Clock::time_point now = clock_->now();
  add(delay.count() > 0 ? now + delay : now, std::move(task));
}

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

bool SerialQueue::is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::add(Clock::time_point due, Task task) {
  bool first = false;
  {
    std::lock_guard guard(mutex_);
    const std::uint64_t order = next_order_++;
    tasks_.push(Timed{due, order, std::move(task)});
    // A task due after the first one changes nothing for the queue's
    // thread, which sleeps until the first is due (or runs a task).
    first = tasks_.top().order == order;
  }
  if (first) wake_.notify_all();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (tasks_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = tasks_.top().due;
    if (due > clock_->now()) {
      if (stopping_) return;
      clock_->wait_until(Clock::Waiter{&mutex_, &wake_}, lock, due);
      continue;
    }
    Task task = std::move(const_cast<Timed&>(tasks_.top()).task);
    tasks_.pop();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace sorvanel_platform::dispatch
