// An unbounded multi-producer, single-consumer queue between threads.
//
// Channel<T>::open() gives one Receiver and one Sender; the Sender can be
// copied and used from any thread. Sending never blocks. The channel is
// closed for the receiver once the last Sender is gone and everything sent
// has been taken; it is closed for senders once the Receiver is gone.
//
// The queue holds its values in blocks of many, taken from the front (no
// allocation per value, as a deque of large values would make); emptied
// blocks are kept for the next values, a few of them.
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
#include <vector>

namespace sorvanel_core {

template <typename T>
class Channel {
  // Values in blocks of kBlock, oldest first.
  class Queue {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void push(T&& value) {
      if (blocks_.empty() || blocks_.back().size() == kBlock) {
        if (pool_.empty()) {
          blocks_.emplace_back().reserve(kBlock);
        } else {
          blocks_.push_back(std::move(pool_.back()));
          pool_.pop_back();
        }
      }
      blocks_.back().push_back(std::move(value));
      ++size_;
    }
    // The oldest value, to be moved from before pop().
    T& front() { return blocks_.front()[head_]; }
    void pop() {
      --size_;
      if (++head_ < blocks_.front().size()) return;
      std::vector<T> emptied = std::move(blocks_.front());
      blocks_.pop_front();
      head_ = 0;
      emptied.clear();
      if (pool_.size() < kPooled) pool_.push_back(std::move(emptied));
    }
    // Puts the values of `later` behind these (its blocks change hands, its
    // values stay where they are); `later` keeps its emptied blocks.
    void append(Queue& later) {
      if (later.head_ > 0) {
        // Only a queue taken from moves its front on: take its values one by one.
        while (!later.empty()) {
          push(std::move(later.front()));
          later.pop();
        }
        return;
      }
      blocks_.insert(blocks_.end(), std::make_move_iterator(later.blocks_.begin()),
                     std::make_move_iterator(later.blocks_.end()));
      size_ += later.size_;
      later.blocks_.clear();
      later.size_ = 0;
    }
    void clear() {
      blocks_.clear();
      head_ = 0;
      size_ = 0;
    }
    void swap(Queue& other) noexcept {
      blocks_.swap(other.blocks_);
      std::swap(head_, other.head_);
      std::swap(size_, other.size_);
      pool_.swap(other.pool_);
    }

   private:
    std::deque<std::vector<T>> blocks_;
    std::size_t head_ = 0;  // values already taken from the first block
    std::size_t size_ = 0;
    std::vector<std::vector<T>> pool_;  // emptied blocks, their room kept
  };
  static constexpr std::size_t kBlock = std::max<std::size_t>(16, (std::size_t{16} << 10) / sizeof(T));
  static constexpr std::size_t kPooled = 32;

  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    Queue queue;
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
        state_->queue.push(std::move(value));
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
      // The receiver's spare queue holds no values, only emptied blocks: it
      // changes places with the senders' queue.
      Queue& taken = spare_;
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
        more = state_->queue.size() > limit;
        taken.swap(state_->queue);
      }
      const std::size_t before = into.size();
      const std::size_t count = std::min(limit, taken.size());
      into.reserve(before + count);
      for (std::size_t i = 0; i < count; ++i) {
        into.push_back(std::move(taken.front()));
        taken.pop();
      }
      if (more) {
        // More were queued than were asked for (a backlog): the rest goes
        // back in front of what came meanwhile, whose blocks move behind it.
        std::lock_guard lock(state_->mutex);
        taken.append(state_->queue);
        taken.swap(state_->queue);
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
      state_->queue.pop();
      return value;
    }

    std::shared_ptr<State> state_;
    // The queue the receiver hands the senders at its next exchange.
    Queue spare_;
  };

  static std::pair<Sender, Receiver> open() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace sorvanel_core
