// The trackpad's back and forward swipe over the page area: a state machine
// fed with scroll events (their touch phase, time and pixel deltas) that
// decides whether a gesture is a horizontal swipe the history allows,
// follows the fingers, settles toward the page change or back when they
// lift, and is settled by a watchdog when the end of a gesture is never
// reported. Lives in the root view on the UI thread; every call is given the
// current instant, so the machine never reads a clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Sorvanel::views::root {

using Instant = std::chrono::steady_clock::time_point;

enum class SwipePhase : std::uint8_t { Idle, Deciding, Tracking, Settling, Finished };

// A scroll event's touch phase: the platform's may-begin and began count as
// Started, its ended as Ended, everything else (momentum too) as Moved.
enum class TouchPhase : std::uint8_t { Started, Moved, Ended };

struct Swipe {
  static constexpr float kDecisionDistance = 24;   // px summed before deciding
  static constexpr float kHorizontalDominance = 1.5f;
  static constexpr float kCompleteAt = 0.22f;      // of the stage width
  static constexpr float kFlingVelocity = 650;     // px/s
  static constexpr float kFlingMinimum = 10;       // px of offset
  static constexpr std::chrono::milliseconds kFlingWindow{120};
  static constexpr std::chrono::milliseconds kWatchdogFlingWindow{320};
  static constexpr std::chrono::milliseconds kWatchdogEvery{80};
  static constexpr std::chrono::milliseconds kWatchdogQuiet{240};
  static constexpr std::chrono::milliseconds kSettleDuration{220};

  SwipePhase phase = SwipePhase::Idle;
  bool going_forward = false;
  // Deciding: summed dx and dy. Tracking: offset (0..W) and velocity toward
  // completing. Settling: start value and target (0 or 1).
  float a = 0;
  float b = 0;
  float decision_velocity = 0;
  // The last horizontal movement (Deciding, Tracking) or the settle's start.
  Instant time{};

  // One scroll event over a stage `width` px wide; true when the swipe takes
  // it, false when it goes on to the page.
  bool step(TouchPhase touch, Instant now, bool can_back, bool can_forward, float dx, float dy, float width);
  // The fingers lifted (or were given up on): complete when the offset passed
  // the threshold, or when a fast enough move happened within `fling_window`.
  void settle(Instant now, std::chrono::milliseconds fling_window, float width);
  // Navigation and page changes end a swipe under way.
  void finish() { phase = SwipePhase::Finished; }

  enum class Watch : std::uint8_t { Wait, Settled, End };
  // One watchdog round: settles a Tracking swipe that has not moved for
  // 240 ms, ends once the swipe is no longer Tracking.
  Watch watchdog(Instant now, float width);

  struct Progress {
    // The progress the stage is drawn with (0 the current page in place,
    // 1 the neighbour in place); none when nothing is drawn as a swipe.
    std::optional<float> drawn;
    // A settle ended on the page change.
    bool navigate = false;
    // The settle animation wants another frame.
    bool animating = false;
  };
  // The frame at `now`: follows the fingers while Tracking, eases over the
  // settle (ending it at once with reduced motion).
  Progress advance(Instant now, bool reduce_motion, float width);
};

// The width of the page card the swipe moves across: never below 1 px.
float stage_width(float window_width, float sidebar_width);

}  // namespace Sorvanel::views::root
