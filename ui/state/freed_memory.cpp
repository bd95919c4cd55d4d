/*
 * A debounce around one timer: state_changed and content_changed start a wait, frame_drawn moves
 * its quiet period on, and check either sets the timer again for the time left or ends the wait,
 * collecting first and then queueing the give-back.
 */
#include "ui/state/freed_memory.h"

#include <algorithm>
#include <utility>

namespace Sorvanel::state {

FreedMemory::FreedMemory(executor::Executor& executor, std::function<void()> collect, std::function<void()> give_back)
    : executor_(executor), collect_(std::move(collect)), give_back_(std::move(give_back)) {}

void FreedMemory::state_changed(const AppState& state) {
  const CachedPage* cached = state.cached(state.page());
  if (cached == nullptr || !cached->data) {
    shown_.reset();
    return;
  }
  const Shown shown{state.page(), cached->window};
  if (shown == shown_) return;
  shown_ = shown;
  start_wait();
}

void FreedMemory::content_changed() {
  if (shown_) start_wait();
}

void FreedMemory::start_wait() {
  pending_ = true;
  since_ = executor_.now();
  last_frame_ = since_;
  wait(kQuiet);
}

void FreedMemory::frame_drawn() {
  if (pending_) last_frame_ = executor_.now();
}

void FreedMemory::wait(std::chrono::milliseconds delay) {
  timer_ = executor::later(executor_, delay, [this] { check(); });
}

void FreedMemory::check() {
  const auto now = executor_.now();
  const auto quiet = now - last_frame_;
  if (quiet < kQuiet && now - since_ < kLongest) {
    // Whichever limit comes first sets the delay: 40 ms after the last frame and 980 ms into the
    // wait, min(60, 20) gives 20 ms.
    const auto left = std::min<executor::Executor::Clock::duration>(kQuiet - quiet, kLongest - (now - since_));
    wait(std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds{1}));
    return;
  }
  pending_ = false;
  if (collect_) collect_();
  // The job holds its own copy of the function, so it doesn't need this object to outlive it.
  executor_.background([give_back = give_back_] { give_back(); });
}

}  // namespace Sorvanel::state
