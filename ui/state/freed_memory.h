// Gives the memory the allocator keeps freed back to the system once a
// page newly shown (or shown for another window) has been drawn with its
// data, after the views' script engine has collected its garbage (among it
// the objects of the page left). A page's load and the build of its rows
// free tens of megabytes on the way, which the allocator keeps for the next
// allocations, most of it between blocks that stay: the process would hold
// the most that any page ever took on top of what the pages shown hold. The
// refreshes of the page shown are left alone: each reuses what the one
// before it freed, without the page faults of taking it from the system
// again.
//
// Lives on the UI thread; the giving back itself runs as a background job,
// off the frames' way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "ui/executor/executor.h"
#include "ui/state/app_state.h"

namespace Sorvanel::state {

class FreedMemory {
 public:
  // How long the window draws nothing before the page counts as built.
  static constexpr std::chrono::milliseconds kQuiet{100};
  // The longest a page drawing on and on waits for that.
  static constexpr std::chrono::milliseconds kLongest{1'000};

  // Then `collect` runs on the UI thread (the views' garbage, whose
  // objects go back to the allocator) and `give_back` on a background
  // thread of `executor`.
  FreedMemory(executor::Executor& executor, std::function<void()> collect, std::function<void()> give_back);
  FreedMemory(const FreedMemory&) = delete;
  FreedMemory& operator=(const FreedMemory&) = delete;

  // To be called after every change of `state`: the shown page's data for
  // another page or window than at the call before starts the wait for its
  // build.
  void state_changed(const AppState& state);
  // The window drew a frame.
  void frame_drawn();
  // The page shown made something new to draw beside its data (the map's
  // pictures, say), with what that freed on the way: handed back as for a
  // page newly shown, once the window has drawn it. Nothing while the page
  // shown has no data yet, whose coming starts the wait of itself.
  void content_changed();

 private:
  struct Shown {
    Page page;
    TimeWindow window = TimeWindow::Hour;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  void start_wait();
  void wait(std::chrono::milliseconds delay);
  void check();

  executor::Executor& executor_;
  std::function<void()> collect_;
  std::function<void()> give_back_;
  // The page shown with its data and the window of that data; none while
  // the page shown has none.
  std::optional<Shown> shown_;
  // Whether its build is waited for, since `since_`.
  bool pending_ = false;
  executor::Executor::Clock::time_point since_{};
  executor::Executor::Clock::time_point last_frame_{};
  executor::Task timer_;
};

}  // namespace Sorvanel::state
