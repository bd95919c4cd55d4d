#include "ui/timeline/scrubber.h"

#include <gtest/gtest.h>

namespace Sorvanel::components::scrubber {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
// A strip 1000 px wide at x 100 that shows 10 hours from T: 36 s per px.
constexpr std::int64_t kT = 1'797'400'800'000;  // a whole hour

class ScrubberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strip_.set_bounds({100, 0, 1000, kHeight});
    strip_.set_view(static_cast<double>(kT), static_cast<double>(kT + 10 * kHour));
    strip_.set_selection(kT + 4 * kHour, kT + 6 * kHour);
    strip_.on_event = [this](const ScrubberEvent& e) { events_.push_back(e); };
  }
  // The window x of time t.
  static float x_of(std::int64_t t) { return 100.0f + static_cast<float>(t - kT) / 36'000.0f; }

  Scrubber strip_;
  std::vector<ScrubberEvent> events_;
};

TEST_F(ScrubberTest, HoverZonesFollowTheGripsWithinNinePixels) {
  struct Case {
    std::int64_t t;
    Zone zone;
  };
  for (const Case& c : {Case{kT + 4 * kHour - 9 * 36'000, Zone::StartGrip},
                        {kT + 4 * kHour + 9 * 36'000, Zone::StartGrip},
                        {kT + 4 * kHour - 10 * 36'000, Zone::Outside},
                        {kT + 6 * kHour + 5 * 36'000, Zone::EndGrip},
                        {kT + 5 * kHour, Zone::Inside},
                        {kT + 8 * kHour, Zone::Outside}}) {
    strip_.hover(x_of(c.t));
    EXPECT_EQ(strip_.zone(), c.zone) << (c.t - kT);
  }
}

TEST_F(ScrubberTest, DragsMoveOrResizeWithinTheLimitsAndSnapTheEvents) {
  struct Case {
    const char* name;
    std::int64_t press, to;
    std::int64_t start, end;  // stored after the move, unsnapped
    RangeAnchor anchor;
  };
  for (const Case& c : {
           // The start grip stops a minute before the end, the end grip a minute after the start.
           Case{"start grip past the end", kT + 4 * kHour, kT + 9 * kHour, kT + 6 * kHour - kMinute, kT + 6 * kHour,
                RangeAnchor::End},
           {"end grip past the start", kT + 6 * kHour, kT + kHour, kT + 4 * kHour, kT + 4 * kHour + kMinute,
            RangeAnchor::Start},
           {"start grip past the limit", kT + 4 * kHour, kT - kHour, kT, kT + 6 * kHour, RangeAnchor::End},
           // The body keeps its length and stops at the limits.
           {"body to the right", kT + 5 * kHour, kT + 7 * kHour, kT + 6 * kHour, kT + 8 * kHour, RangeAnchor::Centre},
           {"body past the end", kT + 5 * kHour, kT + 10 * kHour, kT + 8 * kHour, kT + 10 * kHour,
            RangeAnchor::Centre},
           // A press outside centres the selection on the pointer.
           {"press outside", kT + 2 * kHour, kT + 2 * kHour, kT + kHour, kT + 3 * kHour, RangeAnchor::Centre},
       }) {
    SetUp();
    events_.clear();
    strip_.press(x_of(c.press));
    strip_.move(x_of(c.to));
    EXPECT_EQ(strip_.start(), c.start) << c.name;
    EXPECT_EQ(strip_.end(), c.end) << c.name;
    ASSERT_EQ(events_.size(), 2u) << c.name;
    const std::int64_t step = c.end - c.start < 6 * kHour ? kMinute : kHour;
    EXPECT_EQ(events_.back().start % step, 0) << c.name;
    EXPECT_EQ(events_.back().anchor, c.anchor) << c.name;
    EXPECT_FALSE(events_.back().released) << c.name;
    strip_.release();
    EXPECT_TRUE(events_.back().released) << c.name;
    EXPECT_EQ(strip_.drag(), DragTarget::None) << c.name;
  }
}

TEST(Snap, RoundsHalfUpToMinutesBelowSixHoursElseHours) {
  struct Case {
    std::int64_t edge, length, expected;
  };
  for (const Case& c : {Case{kT + 30'000, kHour, kT + kMinute},  // half a minute goes up
                        {kT + 29'999, kHour, kT},
                        {kT + 30 * kMinute, 6 * kHour, kT + kHour},  // exactly 6 h: whole hours
                        {kT + 29 * kMinute, 6 * kHour, kT},
                        {kT + 29 * kMinute + 10, 6 * kHour - kMinute, kT + 29 * kMinute}}) {  // 5 h 59 min
    EXPECT_EQ(snap(c.edge, c.length), c.expected) << c.edge - kT;
  }
}

TEST_F(ScrubberTest, ReleaseSnapsTheStoredSelectionAndAnUnheldReleaseEmitsNothing) {
  strip_.release();
  EXPECT_TRUE(events_.empty());
  strip_.press(x_of(kT + 5 * kHour));
  strip_.move(x_of(kT + 5 * kHour) + 0.7f);  // 25.2 s later
  EXPECT_EQ(strip_.start() % kMinute, 25'200);
  strip_.release();
  EXPECT_EQ(strip_.start(), kT + 4 * kHour);
  EXPECT_EQ(events_.back(), (ScrubberEvent{kT + 4 * kHour, kT + 6 * kHour, RangeAnchor::Centre, true}));
  // Not dragging: the page's selection is taken again.
  strip_.set_selection(kT, kT + kHour);
  EXPECT_EQ(strip_.start(), kT);
}

// While the selection eases toward a new range its end can lie less than a
// minute inside the strip's start; a press on the start grip then has an
// empty clamp range. It keeps a minute of selection and reports it.
TEST_F(ScrubberTest, AStartGripPressWithTheEndJustInsideTheLimitKeepsAMinute) {
  strip_.set_selection(kT, kT + 20'000);
  strip_.press(x_of(kT + 5'000));
  ASSERT_EQ(strip_.drag(), DragTarget::StartGrip);
  EXPECT_EQ(strip_.start(), kT + 20'000 - kMinute);
  EXPECT_EQ(strip_.end(), kT + 20'000);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_LT(events_[0].start, events_[0].end);
}

TEST_F(ScrubberTest, BarsAndSelectionGeometry) {
  // Nothing yet: no bars, but the selection has its place.
  EXPECT_TRUE(strip_.bars().empty());
  EXPECT_DOUBLE_EQ(strip_.selection_fractions().first, 0.4);
  // Hourly buckets from an hour before the view: the first lies outside.
  strip_.set_values(kT - kHour, kHour, {5, 0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 7});
  const std::vector<Bar> bars = strip_.bars();
  ASSERT_EQ(bars.size(), 10u);  // bucket 0 ends at the strip's start, bucket 11 starts at its end
  EXPECT_FLOAT_EQ(bars[0].height, 1.0f);  // a zero value: 1 px
  EXPECT_FLOAT_EQ(bars[1].height, kBarMax);
  EXPECT_FALSE(bars[3].inside);  // centre 0.35
  EXPECT_TRUE(bars[4].inside);   // centre 0.45
  EXPECT_TRUE(bars[5].inside);   // centre 0.55
  EXPECT_FALSE(bars[6].inside);  // centre 0.65
  // A selection entirely left of the strip has fs = fe: not drawn.
  strip_.set_selection(kT - 3 * kHour, kT - kHour);
  EXPECT_EQ(strip_.selection_fractions(), (std::pair{0.0, 0.0}));
}

}  // namespace
}  // namespace Sorvanel::components::scrubber
