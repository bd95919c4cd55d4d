/*
 * Drives the swipe gesture's state machine with made-up touch events and times, so no window or
 * real clock is involved. A gesture starts in Deciding, then either becomes Tracking, which
 * follows the fingers, or Finished, which leaves the events to the page. Lifting, a new start or
 * the watchdog turns Tracking into Settling, and advance eases that to its target and reports
 * whether to navigate. Some tests feed events through step, while others set the fields directly
 * to reach one phase with exact numbers.
 */
#include "ui/views/swipe.h"

#include <gtest/gtest.h>

#include <vector>

namespace Sorvanel::views::root {
namespace {

using namespace std::chrono_literals;
using Phase = SwipePhase;
using Touch = TouchPhase;

constexpr float kWidth = 1000;
// Lies past the default Instant{}, so it cannot be confused with a time that was never set.
const Instant t0 = Instant{} + 10s;

struct Event {
  Touch touch;
  std::chrono::milliseconds at;
  // Distances are measured from the event before, not from the start of the gesture. A positive dx
  // goes back, a negative one forward.
  float dx = 0;
  float dy = 0;
};

// Feeds the events (times after t0) and answers whether the last was taken.
bool feed(Swipe& swipe, const std::vector<Event>& events, bool can_back = true, bool can_forward = true) {
  bool consumed = false;
  // Each step overwrites the answer of the one before, and an empty list answers false.
  for (const Event& e : events) consumed = swipe.step(e.touch, t0 + e.at, can_back, can_forward, e.dx, e.dy, kWidth);
  return consumed;
}

TEST(Swipe, TheDecision) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool can_back;
    bool can_forward;
    Phase phase;
    bool consumed;
    float offset = 0;  // a, once Tracking
    bool forward = false;
  };
  // The offsets show that the first 24 px are used up by the decision: 30 px leaves 6, 40 px
  // leaves 16, and 23 px is still Deciding. Direction counts too: 30 across and 10 down is a
  // swipe, 30 across and 20 down is not. A swipe with no page to go to ends as Finished and is not
  // consumed.
  const Case cases[] = {
      {"vertical scroll", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 10, 30}}, true, true, Phase::Finished, false},
      {"horizontal swipe back", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 10}}, true, true, Phase::Tracking,
       true, 6, false},
      {"horizontal swipe forward", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, -30, 10}}, true, true,
       Phase::Tracking, true, 6, true},
      {"back on the first page", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 0}}, false, true, Phase::Finished,
       false},
      {"forward with nothing ahead", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, -30, 0}}, true, false,
       Phase::Finished, false},
      {"not far enough yet", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 23, 5}}, true, true, Phase::Deciding, false},
      {"the first event alone decides", {{Touch::Started, 0ms, 40, 0}}, true, true, Phase::Tracking, true, 16, false},
      // 1.5 times the vertical distance is not yet horizontal enough.
      {"diagonal", {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 20}}, true, true, Phase::Finished, false},
      {"ended while deciding", {{Touch::Started, 0ms}, {Touch::Ended, 10ms, 10, 0}}, true, true, Phase::Finished,
       false},
      {"moves without a start", {{Touch::Moved, 0ms, 40, 0}}, true, true, Phase::Idle, false},
      {"a finished gesture's moves go on to the page",
       {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 0, 30}, {Touch::Moved, 20ms, 60, 0}}, true, true,
       Phase::Finished, false},
      {"a new gesture after a finished one",
       {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 0, 30}, {Touch::Started, 20ms}, {Touch::Moved, 30ms, 30, 0}},
       true, true, Phase::Tracking, true, 6, false},
  };
  for (const Case& c : cases) {
    Swipe swipe;
    EXPECT_EQ(feed(swipe, c.events, c.can_back, c.can_forward), c.consumed) << c.name;
    EXPECT_EQ(swipe.phase, c.phase) << c.name;
    // Offset and direction are compared for Tracking only; the other rows just carry the defaults.
    if (c.phase == Phase::Tracking) {
      EXPECT_FLOAT_EQ(swipe.a, c.offset) << c.name;
      EXPECT_EQ(swipe.going_forward, c.forward) << c.name;
    }
  }
}

TEST(Swipe, TrackingFollowsTheFingersWithinTheStage) {
  Swipe swipe;
  feed(swipe, {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 0}});
  // The first move left 6 px, so 100 more make 106. The speed comes from this last move alone: the
  // whole gesture, 130 px in 20 ms, would give 6500.
  EXPECT_TRUE(swipe.step(Touch::Moved, t0 + 20ms, true, true, 100, 0, kWidth));
  EXPECT_FLOAT_EQ(swipe.a, 106);
  EXPECT_FLOAT_EQ(swipe.b, 10'000);  // 100 px in 10 ms
  // Vertical moves keep the time of the last horizontal one.
  EXPECT_TRUE(swipe.step(Touch::Moved, t0 + 50ms, true, true, 0, 40, kWidth));
  // Since a fling must be recent, vertical jitter must not make an old horizontal move look new.
  EXPECT_EQ(swipe.time, t0 + 20ms);
  // Back past the start stops at 0, out past the stage at its width.
  swipe.step(Touch::Moved, t0 + 60ms, true, true, -500, 0, kWidth);
  EXPECT_FLOAT_EQ(swipe.a, 0);
  swipe.step(Touch::Moved, t0 + 70ms, true, true, 5000, 0, kWidth);
  EXPECT_FLOAT_EQ(swipe.a, kWidth);

  // Going forward, a move to the left is progress.
  Swipe forward;
  feed(forward, {{Touch::Started, 0ms}, {Touch::Moved, 10ms, -30, 0}});
  // The sign is turned round for a forward swipe: 6 + 50 = 56, and the speed is positive as well.
  forward.step(Touch::Moved, t0 + 20ms, true, true, -50, 0, kWidth);
  EXPECT_FLOAT_EQ(forward.a, 56);
  EXPECT_GT(forward.b, 0);
}

TEST(Swipe, LiftingCompletesPastTheThresholdOrWithAFling) {
  struct Case {
    const char* name;
    float offset;
    float velocity;
    std::chrono::milliseconds since_move;
    std::chrono::milliseconds window;
    float target;
  };
  // With a width of 1000, an offset of 220 completes at any speed. Below that it takes a fling:
  // faster than 650 px/s, with the last move less than `window` ago, and more than 10 px covered.
  // At 150 px and 800 px/s, 50 ms completes but 120 ms, equal to the window, springs back.
  const Case cases[] = {
      {"30 % lifted slowly", 300, 100, 300ms, 120ms, 1},
      {"exactly at the threshold", 220, 0, 300ms, 120ms, 1},
      {"15 % lifted slowly", 150, 100, 300ms, 120ms, 0},
      {"15 % with a flick", 150, 800, 50ms, 120ms, 1},
      {"a flick lifted too late", 150, 800, 120ms, 120ms, 0},
      {"just at the fling speed", 150, 650, 50ms, 120ms, 0},
      {"a flick that barely moved", 10, 5000, 10ms, 120ms, 0},
      {"the watchdog's longer window", 150, 800, 300ms, 320ms, 1},
  };
  for (const Case& c : cases) {
    Swipe swipe;
    swipe.phase = Phase::Tracking;
    swipe.a = c.offset;
    swipe.b = c.velocity;
    swipe.time = t0;
    swipe.settle(t0 + c.since_move, c.window, kWidth);
    EXPECT_EQ(swipe.phase, Phase::Settling) << c.name;
    // Settling changes the unit from pixels to a fraction of the width, so 300 becomes 0.3. The
    // time becomes the moment of lifting, from which the easing is measured.
    EXPECT_FLOAT_EQ(swipe.a, c.offset / kWidth) << c.name;
    EXPECT_EQ(swipe.b, c.target) << c.name;
    EXPECT_EQ(swipe.time, t0 + c.since_move) << c.name;
  }
}

TEST(Swipe, AGestureEndsOrIsOverriddenByTheNext) {
  // Fingers moving fast and lifting at once: the back navigation completes.
  Swipe swipe;
  // The offset is only 6 + 100 = 106 px, short of 220, so it is the speed of 10,000 px/s, 10 ms
  // before lifting, that completes it.
  EXPECT_TRUE(feed(swipe, {{Touch::Started, 0ms},
                           {Touch::Moved, 10ms, 30, 0},
                           {Touch::Moved, 20ms, 100, 0},
                           {Touch::Ended, 30ms, 0, 0}}));
  EXPECT_EQ(swipe.phase, Phase::Settling);
  EXPECT_EQ(swipe.b, 1);

  // While it settles, a new gesture is ignored entirely.
  const Swipe settling = swipe;
  // The events change nothing but are still reported as taken, so the page does not get them.
  EXPECT_TRUE(swipe.step(Touch::Started, t0 + 40ms, true, true, -80, 0, kWidth));
  EXPECT_TRUE(swipe.step(Touch::Moved, t0 + 50ms, true, true, -80, 0, kWidth));
  EXPECT_EQ(swipe.phase, Phase::Settling);
  EXPECT_EQ(swipe.a, settling.a);
  EXPECT_EQ(swipe.time, settling.time);

  // A new gesture while still Tracking settles the one before.
  Swipe tracking;
  // The offset is 6 + 50 = 56 px, and 50 px in 490 ms is about 102 px/s. Neither distance nor
  // speed is enough, so the gesture springs back when the next one starts.
  feed(tracking, {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 0}, {Touch::Moved, 500ms, 50, 0}});
  EXPECT_TRUE(tracking.step(Touch::Started, t0 + 900ms, true, true, 0, 0, kWidth));
  EXPECT_EQ(tracking.phase, Phase::Settling);
  EXPECT_FLOAT_EQ(tracking.a, 56 / kWidth);
  EXPECT_EQ(tracking.b, 0);
}

TEST(Swipe, TheWatchdogSettlesAGestureWhoseEndNeverCame) {
  Swipe swipe;
  feed(swipe, {{Touch::Started, 0ms}, {Touch::Moved, 10ms, 30, 0}, {Touch::Moved, 20ms, 20, 0}});
  ASSERT_EQ(swipe.phase, Phase::Tracking);
  EXPECT_EQ(swipe.watchdog(t0 + 100ms, kWidth), Swipe::Watch::Wait);
  // The last move was at 20 ms, so 259 ms is 239 ms of silence and still waits, while 260 ms
  // reaches the limit of 240.
  EXPECT_EQ(swipe.watchdog(t0 + 259ms, kWidth), Swipe::Watch::Wait);
  EXPECT_EQ(swipe.watchdog(t0 + 260ms, kWidth), Swipe::Watch::Settled);
  // 26 px at 2000 px/s, 240 ms before: within the watchdog's 320 ms.
  EXPECT_EQ(swipe.phase, Phase::Settling);
  EXPECT_EQ(swipe.b, 1);
  // Once the gesture is no longer Tracking the watchdog has nothing left to guard and answers End.
  EXPECT_EQ(swipe.watchdog(t0 + 340ms, kWidth), Swipe::Watch::End);
}

TEST(Swipe, TheSettleEasesToItsTargetAndThenNavigates) {
  struct Case {
    const char* name;
    float target;
    std::chrono::milliseconds at;
    bool reduce_motion;
    std::optional<float> drawn;
    bool navigate;
  };
  // The settle lasts 220 ms and slows towards its target. Halfway, 1 - 0.5³ = 0.875 of the
  // remaining 0.7 is covered, so 0.3 becomes 0.9125. At the end nothing is drawn, and only target
  // 1 navigates. Reduced motion goes to that end at once.
  const Case cases[] = {
      {"the start", 1, 0ms, false, 0.3f, false},
      {"halfway", 1, 110ms, false, 0.3f + 0.7f * 0.875f, false},
      {"the end, completed", 1, 220ms, false, std::nullopt, true},
      {"the end, sprung back", 0, 220ms, false, std::nullopt, false},
      {"reduced motion", 1, 0ms, true, std::nullopt, true},
      {"reduced motion, sprung back", 0, 0ms, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Swipe swipe;
    swipe.phase = Phase::Settling;
    swipe.a = 0.3f;
    swipe.b = c.target;
    swipe.time = t0;
    const auto progress = swipe.advance(t0 + c.at, c.reduce_motion, kWidth);
    EXPECT_EQ(progress.drawn.has_value(), c.drawn.has_value()) << c.name;
    // Both must hold a value before either is read; a mismatch has already been reported above.
    if (c.drawn && progress.drawn) {
      EXPECT_NEAR(*progress.drawn, *c.drawn, 1e-5) << c.name;
    }
    EXPECT_EQ(progress.navigate, c.navigate) << c.name;
    EXPECT_EQ(progress.animating, c.drawn.has_value()) << c.name;
    EXPECT_EQ(swipe.phase, c.drawn ? Phase::Settling : Phase::Finished) << c.name;
  }

  Swipe tracking;
  tracking.phase = Phase::Tracking;
  tracking.a = 250;
  // While Tracking, the pixel offset is drawn as a fraction of the width, 250 / 1000, and the
  // phase needs no settle time. An idle swipe draws nothing.
  EXPECT_EQ(tracking.advance(t0, false, kWidth).drawn, 0.25f);
  EXPECT_FALSE(Swipe{}.advance(t0, false, kWidth).drawn);
}

TEST(Swipe, TheStageIsNeverNarrowerThanAPixel) {
  // The second argument and a further 8 px come off the first: 1120 - 212 - 8 = 900. The last case
  // would be negative and is held at 1, which keeps the width usable as a divisor.
  EXPECT_EQ(stage_width(1120, 212), 900);
  EXPECT_EQ(stage_width(1120, 8), 1104);
  EXPECT_EQ(stage_width(100, 212), 1);
}

}  // namespace
}  // namespace Sorvanel::views::root
