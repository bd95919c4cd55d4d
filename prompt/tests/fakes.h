// Stand-ins for the view's executor and window, and question builders.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prompt/card_layout.h"
#include "prompt/protocol.h"
#include "prompt/view.h"

namespace sorvanel_prompt::testing {

// An executor whose clock moves only when the test says so.
class ManualExecutor : public view::Executor {
 public:
  Clock::time_point now() const override { return now_; }
  void after(std::chrono::nanoseconds delay, std::function<void()> task) override {
    // Just queues the task, even with a zero delay; it runs in a later step of advance. The
    // sequence number records the order of the calls.
    tasks_.push_back({now_ + std::chrono::duration_cast<Clock::duration>(delay), sequence_++, std::move(task)});
  }

  // Moves the clock on by `step`, running every task that falls due on the
  // way, in time order.
  void advance(std::chrono::nanoseconds step) {
    const Clock::time_point end = now_ + std::chrono::duration_cast<Clock::duration>(step);
    while (true) {
      // Searched anew in each round, because a task may have queued others. Tasks due at the same
      // time run in the order they were queued.
      auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
      });
      // A task due exactly at the end of the step still runs.
      if (next == tasks_.end() || next->due > end) break;
      // Taken out of the list before it runs: the task may call after, whose push_back can
      // invalidate `next`.
      Task task = std::move(*next);
      tasks_.erase(next);
      // The task sees its own due time, so a task that requeues itself every 10 ms runs three
      // times in advance(30ms). The max keeps a negative delay from turning the clock back.
      now_ = std::max(now_, task.due);
      task.run();
    }
    // Covers what is left of the step after the last task, or all of it if none was due.
    now_ = end;
  }

 private:
  struct Task {
    Clock::time_point due;
    std::uint64_t sequence;
    std::function<void()> run;
  };
  Clock::time_point now_{std::chrono::hours(1)};
  std::uint64_t sequence_ = 0;
  std::vector<Task> tasks_;
};

// A window that records what the view asks of it.
struct WindowLog {
  int attaches = 0;
  // One entry for each attach_fire, in order, so its length equals `attaches`.
  std::vector<float> intensities;
  std::vector<std::string> calls;  // "arrive 292", "leave 292", "reset", "remove"
  // Empty until the first follow_pointer; later calls overwrite it.
  std::optional<float> followed_height;
  std::optional<view::MenuBox> followed_menu;  // the menu's area at the last follow
  // Runs the other way: the test sets it and the view reads it through the window.
  queue::Appearance appearance = queue::Appearance::Light;
};

// Writes into a log that it does not own. The log must outlive the window, and a test can still
// read it once the window is gone.
class FakeWindow : public view::ViewWindow {
 public:
  explicit FakeWindow(WindowLog& log) : log_(log) {}
  std::optional<sorvanel_fire::layer::Fire> attach_fire(const sorvanel_fire::layer::CardFrame&,
                                                        float intensity) override {
    ++log_.attaches;
    log_.intensities.push_back(intensity);
    // Reports that no fire was attached; the request is just counted.
    return std::nullopt;
  }
  // The position is cut to a whole number, so 292.6 is logged as "arrive 292".
  void arrive(float y) override { log_.calls.push_back("arrive " + std::to_string(static_cast<int>(y))); }
  void leave(float y) override { log_.calls.push_back("leave " + std::to_string(static_cast<int>(y))); }
  void reset_transition() override { log_.calls.push_back("reset"); }
  void follow_pointer(float height, const std::optional<view::MenuBox>& menu) override {
    log_.followed_height = height;
    log_.followed_menu = menu;
  }
  int headline_lines(const std::string& headline) const override {
    // Uses the estimate instead of measuring text, so results do not depend on the fonts
    // installed.
    return view::estimated_headline_lines(headline);
  }
  void remove() override { log_.calls.push_back("remove"); }
  queue::Appearance appearance() const override { return log_.appearance; }

 private:
  WindowLog& log_;
};

// Starts from the demo question and fixes the fields the tests compare; the others keep the demo's
// values.
inline protocol::Question site_question(std::uint64_t id, std::uint64_t remaining_ms = 30000) {
  protocol::Question q = protocol::Question::demo();
  q.id = id;
  q.host = "www.example.com";
  q.ip = "93.184.216.34";
  q.remaining_ms = remaining_ms;
  return q;
}

// Builds on site_question, so host, address and the 30 seconds come from there. The kind becomes
// AppKind even when no sites are given.
inline protocol::Question app_question(std::uint64_t id, std::vector<std::string> sites = {}) {
  protocol::Question q = site_question(id);
  protocol::AppKind kind;
  for (auto& name : sites) kind.sites.push_back({.name = std::move(name), .icon = std::nullopt});
  q.kind = std::move(kind);
  q.app_name = "Transmission";
  q.app_path = "/Applications/Transmission.app";
  q.reason = "No rule is about this app yet";
  return q;
}

}  // namespace sorvanel_prompt::testing
