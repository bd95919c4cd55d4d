// An unbounded multi-producer, single-consumer queue between threads.
//
// Channel<T>::open() gives one Receiver and one Sender; the Sender can be
// copied and used from any thread. Sending never blocks. The channel is
// closed for the receiver once the last Sender is gone and everything sent
// has been taken; it is closed for senders once the Receiver is gone.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvanel_core {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver = true;
    // A send wakes the receiver once this many values are queued: one while
    // it waits for the next value, more while it collects many at a time.
    std::size_t wake_at = 1;
  };

 public:
  // Why a receive gave no value.
  enum class Empty : unsigned char {
    // Nothing arrived before the deadline.
    TimedOut,
    // Every sender is gone and nothing is left.
    Closed,
  };

  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (and the value dropped) when the receiver is gone.
    bool send(T value) const {
      bool wake = false;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) return false;
        state_->queue.push_back(std::move(value));
        wake = state_->queue.size() >= state_->wake_at;
      }
      if (wake) state_->ready.notify_one();
      return true;
    }

    // Drops this sending end now, as its destruction would.
    void release() {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->ready.notify_all();
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      state_->queue.clear();
    }

    // Waits as long as it takes for the next value.
    std::expected<T, Empty> recv() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      return take(lock);
    }

    // The next value, waiting at most until `deadline`; a value already
    // queued is taken even when the deadline has passed.
    template <typename Clock, typename Duration>
    std::expected<T, Empty> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
      std::unique_lock lock(state_->mutex);
      if (!state_->ready.wait_until(
              lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; })) {
        return std::unexpected(Empty::TimedOut);
      }
      return take(lock);
    }

    // Waits until `limit` values are queued, every sender is gone or the
    // deadline has passed, then moves up to `limit` of them, oldest first, to
    // the end of `into`; returns how many. The senders do not wake the
    // receiver for each value meanwhile, only for the one that fills the
    // limit. Zero means closed only when every sender is gone.
    template <typename Clock, typename Duration, typename Into>
    std::size_t recv_many_until(std::chrono::time_point<Clock, Duration> deadline, std::size_t limit,
                                Into& into) {
      if (limit == 0) return 0;
      std::deque<T> taken;
      bool more = false;
      {
        std::unique_lock lock(state_->mutex);
        state_->wake_at = limit;
        state_->ready.wait_until(lock, deadline,
                                 [&] { return state_->queue.size() >= limit || state_->senders == 0; });
        state_->wake_at = 1;
        // The queue changes hands at once and the values are moved after
        // the lock is let go, so that no sender waits while thousands of
        // them are moved.
        if (state_->queue.size() <= limit) {
          taken.swap(state_->queue);
        } else {
          more = true;
        }
      }
      const std::size_t before = into.size();
      if (!more) {
        for (T& value : taken) into.push_back(std::move(value));
        return into.size() - before;
      }
      // More are queued than were asked for (a backlog): they are taken from
      // the front a few at a time, each few under a short hold of the lock.
      into.reserve(before + limit);
      constexpr std::size_t kFew = 256;
      while (into.size() - before < limit) {
        std::lock_guard lock(state_->mutex);
        const std::size_t n = std::min({kFew, limit - (into.size() - before), state_->queue.size()});
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
          into.push_back(std::move(state_->queue.front()));
          state_->queue.pop_front();
        }
      }
      return into.size() - before;
    }

    // The next value if one is queued, without waiting.
    std::expected<T, Empty> try_recv() {
      std::unique_lock lock(state_->mutex);
      if (state_->queue.empty() && state_->senders > 0) return std::unexpected(Empty::TimedOut);
      return take(lock);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<T, Empty> take(std::unique_lock<std::mutex>&) {
      if (state_->queue.empty()) return std::unexpected(Empty::Closed);
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> open() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace sorvanel_core
