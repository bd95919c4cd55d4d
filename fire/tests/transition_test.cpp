/*
 * Checks the window's arrive and leave transitions without a window or a real clock. A Transition
 * is turned into three animations, for the scale and the two translations, which are added to a
 * LayerAnimations and read back at chosen times. The layer's rules are tested through those reads:
 * which animation wins, what pruning drops and what a kept animation still holds. The timing
 * curves are checked last.
 */
#include "fire/transition.h"

#include <gtest/gtest.h>

#include "fire/timing.h"

namespace sorvanel_fire::transition {
namespace {

using namespace std::chrono_literals;

constexpr double kWidth = 600;
constexpr double kHeight = 564;
// The pivot is the card's middle, 170 + 122 = 292, which is 10 below the window's centre at 282.
// Scaling about the centre would shift it, so the vertical translation has to make up 10 * (1 -
// scale): 0.6 at a scale of 0.94.
constexpr double kPivot = 170 + 244 / 2.0;

void add_all(LayerAnimations& layer, const Transition& t, Clock::time_point start) {
  // The shared start time keeps the scale and its compensating translations in step; the pivot
  // would drift if they started apart.
  for (auto& a : layer_animations(t, kWidth, kHeight, kPivot, start)) layer.add(std::move(a));
}

// Where the layer draws the point (x, y) of its content: scaled about the
// centre, then moved.
std::pair<double, double> presented(const LayerAnimations& layer, double x, double y, Clock::time_point now) {
  // The second argument is the model value, which is returned when no animation covers the path: 1
  // for the scale, 0 for a translation.
  const double s = layer.value("transform.scale", 1, now);
  return {kWidth / 2 + s * (x - kWidth / 2) + layer.value("transform.translation.x", 0, now),
          kHeight / 2 + s * (y - kHeight / 2) + layer.value("transform.translation.y", 0, now)};
}

TEST(Transition, TheTwoTransitions) {
  EXPECT_EQ(kArrive.duration, 170ms);
  EXPECT_EQ(kLeave.duration, 200ms);
  EXPECT_EQ(animation_key(kLeave, "transform.scale"), "leave-transform.scale");
  EXPECT_EQ(animation_key(kArrive, "transform.translation.y"), "arrive-transform.translation.y");
  const auto leave = layer_animations(kLeave, kWidth, kHeight, kPivot, Clock::time_point{});
  EXPECT_EQ(leave[0].key, "leave-transform.scale");
  EXPECT_EQ(leave[1].key, "leave-transform.translation.x");
  EXPECT_EQ(leave[2].key, "leave-transform.translation.y");
  // Keep makes the final value hold after the animation has run out, as the later tests rely on.
  for (const auto& a : leave) EXPECT_TRUE(a.keep);
  EXPECT_DOUBLE_EQ(leave[0].from, 1.0);
  EXPECT_DOUBLE_EQ(leave[0].to, 0.94);
}

TEST(Transition, ThePivotStaysInPlaceWhileTheContentScales) {
  const Clock::time_point start{};
  for (const Transition* t : {&kArrive, &kLeave}) {
    LayerAnimations layer;
    add_all(layer, *t, start);
    for (auto at : {0ms, 50ms, 100ms, 170ms}) {
      const auto [x, y] = presented(layer, kWidth / 2, kPivot, start + at);
      EXPECT_NEAR(x, kWidth / 2, 1e-9);
      EXPECT_NEAR(y, kPivot, 1e-9);
    }
    // A point off the pivot does move: the content really scales.
    const auto [x, y] = presented(layer, 0, 0, start + 10ms);
    // The corner is drawn at 300 * (1 - scale) across and 292 * (1 - scale) down, so both checks
    // need a scale below about 0.9965.
    EXPECT_GT(x, 1);
    EXPECT_GT(y, 1);
  }
}

TEST(Transition, ArrivalEndsOnTheModelValues) {
  LayerAnimations layer;
  const Clock::time_point start{};
  add_all(layer, kArrive, start);
  EXPECT_DOUBLE_EQ(layer.value("transform.scale", 1, start), 0.965);
  EXPECT_TRUE(layer.running(start + 169ms));
  // The arrival lasts 170 ms, and its end already counts as finished. Its animations are not kept,
  // so pruning empties the layer and reads fall back to the model value.
  layer.prune(start + 170ms);
  EXPECT_TRUE(layer.empty());
  EXPECT_DOUBLE_EQ(layer.value("transform.scale", 1, start + 1s), 1.0);
}

TEST(Transition, KeptLeaveAnimationsOutliveALaterArrival) {
  const Clock::time_point start{};
  LayerAnimations layer;
  add_all(layer, kLeave, start);
  layer.prune(start + 300ms);
  EXPECT_DOUBLE_EQ(layer.value("transform.scale", 1, start + 300ms), 0.94);
  // A kept animation still sets the value but no longer counts as running, so waiting for it to be
  // removed would never end.
  EXPECT_FALSE(layer.running(start + 300ms));

  // Arriving over them: the content grows back while the arrival runs, and
  // once it has gone the kept leave holds the content small again.
  LayerAnimations without_reset = layer;
  add_all(without_reset, kArrive, start + 300ms);
  // One millisecond before the arrival ends at 470 ms. The animation added later wins over the
  // kept one on the same path.
  EXPECT_NEAR(without_reset.value("transform.scale", 1, start + 469ms), 1.0, 1e-3);
  without_reset.prune(start + 500ms);
  EXPECT_DOUBLE_EQ(without_reset.value("transform.scale", 1, start + 500ms), 0.94);

  // Removing the three leave keys first leaves the content at full size.
  for (const char* path : {"transform.scale", "transform.translation.x", "transform.translation.y"}) {
    // The keys carry the transition's name, so an arrival does not replace a leave by itself; the
    // leave has to be removed by its own keys.
    layer.remove(animation_key(kLeave, path));
  }
  add_all(layer, kArrive, start + 300ms);
  layer.prune(start + 500ms);
  EXPECT_DOUBLE_EQ(layer.value("transform.scale", 1, start + 500ms), 1.0);
  EXPECT_DOUBLE_EQ(layer.value("transform.translation.y", 0, start + 500ms), 0.0);
}

TEST(Transition, AddingUnderAKeyInUseReplacesThatAnimationOnly) {
  const Clock::time_point start{};
  LayerAnimations layer;
  add_all(layer, kLeave, start);
  add_all(layer, kLeave, start + 100ms);
  // The replacement starts at this instant, so the scale reads 1 again, although the first leave
  // was half way through its 200 ms.
  EXPECT_DOUBLE_EQ(layer.value("transform.scale", 1, start + 100ms), 1.0);
  EXPECT_TRUE(layer.contains("leave-transform.scale"));
  EXPECT_FALSE(layer.contains("arrive-transform.scale"));
}

TEST(Timing, NamedCurves) {
  const auto ease_out = timing::named("easeOut");
  const auto ease_in = timing::named("easeIn");
  EXPECT_DOUBLE_EQ(ease_out.at(0), 0);
  EXPECT_DOUBLE_EQ(ease_out.at(1), 1);
  // Ease-out runs ahead of linear time, ease-in behind it.
  EXPECT_GT(ease_out.at(0.3), 0.3);
  EXPECT_LT(ease_in.at(0.3), 0.3);
  // The two curves are point reflections of each other: ease-in at t equals 1 minus ease-out at 1
  // - t, and at 0.5 both times coincide.
  EXPECT_NEAR(ease_in.at(0.5), 1 - ease_out.at(0.5), 1e-6);
  EXPECT_NEAR(timing::named("linear").at(0.25), 0.25, 1e-6);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = ease_out.at(i / 100.0);
    EXPECT_GE(v, last);
    last = v;
  }
}

}  // namespace
}  // namespace sorvanel_fire::transition
