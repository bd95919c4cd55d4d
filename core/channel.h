// An unbounded multi-producer, single-consumer queue between threads.
//
// Channel<T>::open() gives one Receiver and one Sender; the Sender can be
// copied and used from any thread. Sending never blocks. The channel is
// closed for the receiver once the last Sender is gone and everything sent
// has been taken; it is closed for senders once the Receiver is gone.
//
// The queue is one block of values taken from its front (no allocation per
// value, as a deque of large values would make): a receiver that takes them
// all at once hands the senders an emptied block of its own in exchange, so
// that a steady stream fills the same two blocks over and over.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvanel_core {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    // The values queued are those from `head` on.
    std::vector<T> queue;
    std::size_t head = 0;
    std::size_t senders = 1;
    bool receiver = true;
    // A send wakes the receiver once this many values are queued: one while
    // it waits for the next value, more while it collects many at a time.
    std::size_t wake_at = 1;

    std::size_t queued() const { return queue.size() - head; }
    bool empty() const { return head == queue.size(); }
    // After values were taken from the front: an emptied block starts over,
    // and the taken part of a long one goes once it is most of the block.
    void taken() {
      if (head == queue.size()) {
        queue.clear();
        head = 0;
      } else if (head >= kCompactAt && head * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
      }
    }
  };
  static constexpr std::size_t kCompactAt = 64;
  // An emptied block is kept for the next exchange up to this size.
  static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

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
        wake = state_->queued() >= state_->wake_at;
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
      state_->head = 0;
    }

    // Waits as long as it takes for the next value.
    std::expected<T, Empty> recv() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
      return take(lock);
    }

    // The next value, waiting at most until `deadline`; a value already
    // queued is taken even when the deadline has passed.
    template <typename Clock, typename Duration>
    std::expected<T, Empty> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
      std::unique_lock lock(state_->mutex);
      if (!state_->ready.wait_until(
              lock, deadline, [&] { return !state_->empty() || state_->senders == 0; })) {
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
      std::vector<T> taken = std::move(spare_);
      taken.clear();
      std::size_t from = 0;
      bool more = false;
      {
        std::unique_lock lock(state_->mutex);
        state_->wake_at = limit;
        state_->ready.wait_until(lock, deadline,
                                 [&] { return state_->queued() >= limit || state_->senders == 0; });
        state_->wake_at = 1;
        // The queue changes hands at once and the values are moved after
        // the lock is let go, so that no sender waits while thousands of
        // them are moved.
        more = state_->queued() > limit;
        taken.swap(state_->queue);
        from = std::exchange(state_->head, 0);
      }
      const std::size_t before = into.size();
      const std::size_t count = std::min(limit, taken.size() - from);
      into.reserve(before + count);
      for (std::size_t i = from; i < from + count; ++i) into.push_back(std::move(taken[i]));
      if (more) {
        // More were queued than were asked for (a backlog): the rest goes
        // back in front of what came meanwhile, moved to the block's start
        // before the lock is taken again, so that only the newcomers move
        // under it.
        taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(from + count));
        std::lock_guard lock(state_->mutex);
        taken.insert(taken.end(), std::make_move_iterator(state_->queue.begin()),
                     std::make_move_iterator(state_->queue.end()));
        taken.swap(state_->queue);
      }
      taken.clear();
      if (taken.capacity() * sizeof(T) <= kKeptBytes) spare_ = std::move(taken);
      return into.size() - before;
    }

    // The next value if one is queued, without waiting.
    std::expected<T, Empty> try_recv() {
      std::unique_lock lock(state_->mutex);
      if (state_->empty() && state_->senders > 0) return std::unexpected(Empty::TimedOut);
      return take(lock);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<T, Empty> take(std::unique_lock<std::mutex>&) {
      if (state_->empty()) return std::unexpected(Empty::Closed);
      T value = std::move(state_->queue[state_->head++]);
      state_->taken();
      return value;
    }

    std::shared_ptr<State> state_;
    // The block the receiver hands the senders at its next exchange.
    std::vector<T> spare_;
  };

  static std::pair<Sender, Receiver> open() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace sorvanel_core
