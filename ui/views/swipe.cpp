/*
 * Follows a horizontal two-way swipe from first touch to the end of its settling animation. `step`
 * feeds in touch events, `watchdog` settles a swipe that has gone quiet, and `advance` gives the
 * progress to draw. The fields `a` and `b` change meaning with the phase: summed dx and dy while
 * deciding, distance and velocity along the swipe while tracking, start and target progress while
 * settling.
 */
#include "ui/views/swipe.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::views::root {

namespace {

double seconds(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

// True means the gesture is tracking or settling after the call.
bool Swipe::step(TouchPhase touch, Instant now, bool can_back, bool can_forward, float dx, float dy, float width) {
  if (phase == SwipePhase::Settling) return true;
  if (phase == SwipePhase::Tracking && touch == TouchPhase::Started) {
    settle(now, kFlingWindow, width);
    return true;
  }
  if (touch == TouchPhase::Started) {
    phase = SwipePhase::Deciding;
    a = dx;
    b = dy;
    decision_velocity = 0;
    time = now;
  } else if (phase == SwipePhase::Idle || phase == SwipePhase::Finished) {
    return false;
  } else if (phase == SwipePhase::Deciding) {
    a += dx;
    b += dy;
    if (dx != 0) {
      const double dt = seconds(time, now);
      if (dt > 0) decision_velocity = static_cast<float>(static_cast<double>(dx) / dt);
      // Moves with no horizontal part leave `time` alone, so it marks the last sideways motion.
      time = now;
    }
    if (touch == TouchPhase::Ended) {
      phase = SwipePhase::Finished;
      return false;
    }
  } else {  // Tracking, moved or ended
    const float d = going_forward ? -dx : dx;
    a = std::clamp(a + d, 0.0f, width);
    if (dx != 0) {
      const double dt = seconds(time, now);
      if (dt > 0) b = static_cast<float>(static_cast<double>(d) / dt);
      time = now;
    }
    if (touch == TouchPhase::Ended) settle(now, kFlingWindow, width);
    return true;
  }

  // The decision, once the fingers have moved far enough.
  if (std::max(std::abs(a), std::abs(b)) < kDecisionDistance) return false;
  const bool back = a > 0;
  // A direction without a page to go to finishes the gesture, and later moves are ignored until a
  // new touch starts.
  if (std::abs(a) > kHorizontalDominance * std::abs(b) && (back ? can_back : can_forward)) {
    phase = SwipePhase::Tracking;
    going_forward = !back;
    a = std::abs(a) - kDecisionDistance;
    b = back ? decision_velocity : -decision_velocity;
    return true;
  }
  phase = SwipePhase::Finished;
  return false;
}

void Swipe::settle(Instant now, std::chrono::milliseconds fling_window, float width) {
  // Progress and fling must be worked out before `a`, `b` and `time` are overwritten below, since
  // both read the tracking values. `width` must be above zero.
  const float p = std::clamp(a / width, 0.0f, 1.0f);
  const bool fling = now - time < fling_window && b > kFlingVelocity && a > kFlingMinimum;
  phase = SwipePhase::Settling;
  b = fling || p >= kCompleteAt ? 1.0f : 0.0f;
  a = p;
  time = now;
}

Swipe::Watch Swipe::watchdog(Instant now, float width) {
  if (phase != SwipePhase::Tracking) return Watch::End;
  if (now - time < kWatchdogQuiet) return Watch::Wait;
  settle(now, kWatchdogFlingWindow, width);
  return Watch::Settled;
}

Swipe::Progress Swipe::advance(Instant now, bool reduce_motion, float width) {
  if (phase == SwipePhase::Tracking) return {std::clamp(a / width, 0.0f, 1.0f), false, false};
  if (phase != SwipePhase::Settling) return {};
  const double s =
      reduce_motion ? 1.0
                    : std::clamp(seconds(time, now) / std::chrono::duration<double>(kSettleDuration).count(), 0.0, 1.0);
  // Cubic ease-out: halfway in time, s = 0.5 covers 0.875 of the way, so a settle from 0.4 to 1
  // stands at 0.925.
  const float v = a + (b - a) * static_cast<float>(1 - std::pow(1 - s, 3));
  if (s >= 1) {
    phase = SwipePhase::Finished;
    return {std::nullopt, v > 0.5f, false};
  }
  return {v, false, true};
}

// The floor of 1 keeps the width usable as a divisor in a very narrow window.
float stage_width(float window_width, float sidebar_width) { return std::max(window_width - sidebar_width - 8, 1.0f); }

}  // namespace Sorvanel::views::root
