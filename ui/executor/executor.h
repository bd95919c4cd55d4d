// Where the window app's work runs: jobs on background threads, tasks on
// the UI thread, and UI tasks after a delay. State lives on the UI thread;
// a job works on copies and hands its result back as a UI task. The test
// executor runs all of it on the calling thread under a manual clock, so
// loops, time-outs and chained saves are ordinary unit tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Sorvanel::executor {

class Executor {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Executor() = default;

  // Runs `job` on a background thread.
  virtual void background(std::function<void()> job) = 0;
  // Runs `task` on the UI thread, after what is queued there already.
  virtual void ui(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual Clock::time_point now() const = 0;
};

// The handle of a started task: dropping it (or cancel) keeps the task's
// result from being applied. A job already running is not interrupted; its
// result is discarded.
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<bool> live) : live_(std::move(live)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    cancel();
    live_ = std::move(other.live_);
    return *this;
  }
  ~Task() { cancel(); }

  void cancel() {
    if (live_) *live_ = false;
    live_.reset();
  }
  // True until cancelled, also after the task has ended.
  bool active() const { return live_ && *live_; }
  // Lets the task run on its own to its end (a detached task).
  void detach() { live_.reset(); }

 private:
  std::shared_ptr<bool> live_;
};

// Runs `job` in the background and then `done(result)` on the UI thread,
// unless the returned handle was dropped in between. The flag is read and
// written on the UI thread only.
template <typename Job, typename Done>
Task spawn(Executor& executor, Job job, Done done) {
  auto live = std::make_shared<bool>(true);
  executor.background([&executor, live, job = std::move(job), done = std::move(done)]() mutable {
    auto result = job();
    executor.ui([live, done = std::move(done), result = std::move(result)]() mutable {
      if (*live) done(std::move(result));
    });
  });
  return Task(live);
}

// `task` on the UI thread after `delay`, unless the handle was dropped.
Task later(Executor& executor, std::chrono::milliseconds delay, std::function<void()> task);

// Background threads and the Qt event loop of the UI thread. The
// destructor runs the jobs still queued and joins the threads, so a rule
// edit or setting save started before the window closed is finished before
// the process ends.
class ThreadExecutor : public Executor {
 public:
  explicit ThreadExecutor(std::size_t threads = 4);
  ~ThreadExecutor() override;

  void background(std::function<void()> job) override;
  void ui(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Clock::time_point now() const override { return Clock::now(); }

  // Waits until no background job is queued or running.
  void drain();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Everything on the calling thread: background jobs and UI tasks are queued
// and run by run_until_idle, timers by advance.
class ManualExecutor : public Executor {
 public:
  void background(std::function<void()> job) override;
  void ui(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Clock::time_point now() const override { return now_; }

  // Runs queued jobs and UI tasks, in the order they were queued, until
  // none is left; the number run.
  std::size_t run_until_idle();
  // Runs the first queued job or UI task; false when none is queued.
  bool run_next();
  // Moves the clock on by `step`, running each timer that falls due (and
  // then everything it queued) at its own time.
  void advance(std::chrono::milliseconds step);
  // Timers not yet due.
  std::size_t timers() const { return timers_.size(); }

 private:
  Clock::time_point now_{};
  std::uint64_t order_ = 0;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace Sorvanel::executor
