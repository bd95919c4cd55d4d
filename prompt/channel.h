// An unbounded first-in-first-out channel between threads. Sending never
// blocks. The channel is closed for its receiver when every sender has been
// dropped, and the receiver learns so only after it has taken every value
// still queued; a send after the receiver has been dropped fails and gives
// the value back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvanel_prompt::channel {

enum class RecvError {
  Empty,   // nothing queued now; senders remain
  Closed,  // nothing queued and every sender is gone
};

namespace detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver = true;
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

// A sending end. Copies are further sending ends of the same channel.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`; gives it back when the receiver has been dropped.
  std::expected<void, T> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return std::unexpected(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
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
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    if (!state_) return;  // a copy of a moved-from sender is one too
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::State<T>> state_;
};

// The only receiving end; it can be moved, not copied.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver(std::move(other)).swap(*this);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    dropped.swap(state_->queue);
  }

  // Waits for the next value; Closed once the channel is closed and drained.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next value if one is queued, without waiting.
  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void swap(Receiver& other) noexcept { std::swap(state_, other.state_); }

  std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sorvanel_prompt::channel
