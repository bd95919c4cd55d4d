/*
 * Runs jobs and tasks, either on worker threads with Qt's event loop or on the calling thread
 * under a manual clock. In ThreadExecutor the queue, the running count and the closing flag are
 * shared under one mutex, and each worker loops in work until closing begins and the queue is
 * empty. ManualExecutor keeps one queue for jobs and UI tasks and an ordered map of timers that
 * advance empties by due time.
 */
#include "ui/executor/executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace Sorvanel::executor {

Task later(Executor& executor, std::chrono::milliseconds delay, std::function<void()> task) {
  auto live = std::make_shared<bool>(true);
  executor.after(delay, [live, task = std::move(task)] {
    // Cancelling does not stop the timer: it still fires, finds the flag cleared and does nothing.
    if (*live) task();
  });
  return Task(live);
}

ThreadExecutor::ThreadExecutor(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadExecutor::~ThreadExecutor() {
  {
    // Set under the lock, so a worker cannot check the flag, miss the change and then sleep
    // through the notification.
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wakeup_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadExecutor::background(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wakeup_.notify_one();
}

void ThreadExecutor::ui(std::function<void()> task) {
  // Queued even when called on the UI thread, so the task never runs inside the caller.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void ThreadExecutor::after(std::chrono::milliseconds delay, std::function<void()> task) {
  QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
}

void ThreadExecutor::drain() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as a job leaves it before it runs. UI tasks the jobs have posted
  // are not waited for.
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void ThreadExecutor::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wakeup_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    // Queued jobs run even while closing: they may be the user's changes.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Counted under the same lock as the removal, so drain cannot see an empty queue with nothing
    // running in between. The lock is released for the job itself, which may queue more.
    ++running_;
    lock.unlock();
    job();
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

void ManualExecutor::background(std::function<void()> job) { queue_.push_back(std::move(job)); }

void ManualExecutor::ui(std::function<void()> task) { queue_.push_back(std::move(task)); }

void ManualExecutor::after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The running number in the key makes timers due at the same time run in the order they were
  // set.
  timers_.emplace(std::pair{now_ + delay, order_++}, std::move(task));
}

std::size_t ManualExecutor::run_until_idle() {
  std::size_t ran = 0;
  while (!queue_.empty()) {
    std::function<void()> next = std::move(queue_.front());
    queue_.pop_front();
    next();
    ++ran;
  }
  return ran;
}

bool ManualExecutor::run_next() {
  if (queue_.empty()) return false;
  std::function<void()> next = std::move(queue_.front());
  queue_.pop_front();
  next();
  return true;
}

void ManualExecutor::advance(std::chrono::milliseconds step) {
  const Clock::time_point end = now_ + step;
  // Work already queued runs at the old time, so timers it sets count from there.
  run_until_idle();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    const auto first = timers_.begin();
    now_ = first->first.first;
    std::function<void()> task = std::move(first->second);
    // Removed before it runs, so the task can set timers freely, itself included: one that repeats
    // every 10 ms runs at 10, 20 and 30 in a step of 35.
    timers_.erase(first);
    task();
    run_until_idle();
  }
  now_ = end;
}

}  // namespace Sorvanel::executor
