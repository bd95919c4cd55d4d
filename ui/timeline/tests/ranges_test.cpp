/*
 * Checks the range arithmetic behind the timeline: where time windows end, how a chosen range is
 * widened or moved, how a span is cut into buckets, and how the overview span and view follow the
 * chart. Each test pins a time zone first, because some edges fall on local hours or midnights,
 * and passes its own `now`, so results do not depend on the machine's clock or zone. Expected
 * values are offsets from 22:00 UTC on one evening or from the midnight two hours later.
 */
#include "ui/timeline/ranges.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/localtime.h"
#include "ui/tests/zone.h"

namespace Sorvanel::timeline {
namespace {

using state::TimeWindow;
using testing::PinnedZone;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
// 2026-12-16 in UTC.
constexpr std::int64_t k2200 = 1'797'458'400'000;
constexpr std::int64_t kMidnight = 1'797'465'600'000;  // 17 Dec 00:00

TEST(WindowRange, EndsOnTheNextStep) {
  PinnedZone zone("UTC0");
  struct Case {
    TimeWindow window;
    std::int64_t now, start, end;
  };
  // Each window ends on its own step after now and reaches back its full length: Day on the hour,
  // Live on the second, FifteenMinutes on 15 s, Hour on the minute, Week and Month at local
  // midnight. For Day, 22:13:20 gives an end of 23:00 and a start at 23:00 the day before.
  for (const Case& c : {Case{TimeWindow::Day, k2200 + 13 * kMinute + 20'000, k2200 + kHour - kDay, k2200 + kHour},
                        {TimeWindow::Day, k2200, k2200 + kHour - kDay, k2200 + kHour},  // on a boundary: the next one
                        {TimeWindow::Live, k2200 + 500, k2200 + 1000 - kMinute, k2200 + 1000},
                        {TimeWindow::FifteenMinutes, k2200 + 1, k2200 + 15'000 - 15 * kMinute, k2200 + 15'000},
                        {TimeWindow::Hour, k2200 + 59'999, k2200 + kMinute - kHour, k2200 + kMinute},
                        {TimeWindow::Week, kMidnight - kMinute, kMidnight - 7 * kDay, kMidnight},  // 23:59
                        {TimeWindow::Month, kMidnight - kMinute, kMidnight - 30 * kDay, kMidnight}}) {
    EXPECT_EQ(window_range(c.window, {c.now}), (Range{c.start, c.end})) << static_cast<int>(c.window);
  }
  // At UTC+1 the same instant is 23:00 local time, so the next midnight is one hour away rather
  // than two.
  PinnedZone oslo(testing::kCentralEurope);
  EXPECT_EQ(window_range(TimeWindow::Week, {k2200}).end, kMidnight - kHour);  // local midnight, UTC+1
}

TEST(NormaliseRange, WidensByAnchorAndStaysInHistory) {
  PinnedZone zone("UTC0");
  const Timestamp now{k2200};
  const Range short_range{k2200 - 10 * kMinute, k2200 - 9 * kMinute};
  struct Case {
    Range range;
    RangeAnchor anchor;
    Range expected;
  };
  // The history limit counts 30 days back from the coming midnight, not from now.
  const std::int64_t limit = kMidnight - 30 * kDay;
  // The one-minute range must grow to 5 minutes. The anchor names the edge that stays put, and
  // Centre adds 2 minutes on each side. The next two cases keep their length and move until the
  // centre is inside the limits: 22:00 to 23:00 is centred on 22:30, past now, so it becomes 21:30
  // to 22:30. The last case already fits and must come back unchanged.
  for (const Case& c :
       {Case{short_range, RangeAnchor::Start, {short_range.start, short_range.start + 5 * kMinute}},
        {short_range, RangeAnchor::End, {short_range.end - 5 * kMinute, short_range.end}},
        {short_range, RangeAnchor::Centre, {short_range.start - 2 * kMinute, short_range.end + 2 * kMinute}},
        {{k2200, k2200 + kHour}, RangeAnchor::Centre, {k2200 - kHour / 2, k2200 + kHour / 2}},  // centre now
        {{limit - 3 * kHour, limit - kHour}, RangeAnchor::Centre, {limit - kHour, limit + kHour}},
        {{k2200 - 2 * kHour, k2200 - kHour}, RangeAnchor::Centre, {k2200 - 2 * kHour, k2200 - kHour}}}) {
    EXPECT_EQ(normalise_range(c.range, c.anchor, now), c.expected) << c.range.start;
  }
}

TEST(LimitRange, SpanAndCentre) {
  PinnedZone zone("UTC0");
  const Timestamp now{k2200};
  const double centre = static_cast<double>(k2200 - 20 * kDay);
  EXPECT_EQ(limit_range(centre - 22.5 * kDay, centre + 22.5 * kDay, now),
            (Range{k2200 - 35 * kDay, k2200 - 5 * kDay}));  // 45 days become 30 about the centre
  // One second is widened to 5 minutes, 150'000 ms on each side of the same centre.
  EXPECT_EQ(limit_range(centre - 500, centre + 500, now),
            (Range{k2200 - 20 * kDay - 150'000, k2200 - 20 * kDay + 150'000}));
  // Past now by at most half a span: the start stops at now.
  EXPECT_EQ(limit_range(static_cast<double>(k2200 + 5 * kHour), static_cast<double>(k2200 + 6 * kHour), now),
            (Range{k2200, k2200 + kHour}));
}

TEST(PlanBuckets, WidthsAndCounts) {
  PinnedZone zone("UTC0");
  // About 64 buckets. A day over that is 22.4 minutes, planned as 30; 15 minutes over it is 14 s,
  // planned as 10 s, so the chosen width can lie on either side of the ideal one.
  const double wanted = 900.0 / 14;
  struct Case {
    TimeWindow window;
    std::int64_t now, width, count;
  };
  const std::int64_t now = k2200 - 10'000;  // windows end on whole 30 s
  // The counts cover twice the window, as the 0.5 passed below asks for extra room: 96 buckets of
  // 30 minutes are 48 hours for a 24-hour window. A count of -1 leaves that check out.
  for (const Case& c : {Case{TimeWindow::Day, now, 30 * kMinute, 96}, {TimeWindow::FifteenMinutes, now, 10'000, 180},
                        {TimeWindow::Hour, now, kMinute, 120}, {TimeWindow::Week, now, 3 * kHour, -1},
                        {TimeWindow::Month, now, 12 * kHour, -1}}) {
    const Range r = window_range(c.window, {c.now});
    const BucketPlan plan = plan_buckets(r.start, r.end, {c.now}, std::nullopt, wanted, 0.5);
    EXPECT_EQ(plan.width(), c.width) << static_cast<int>(c.window);
    if (c.count > 0) {
      EXPECT_EQ(plan.count, c.count) << static_cast<int>(c.window);
    }
  }
  // A 2-minute width stays across small zooms, not beyond them.
  for (const auto& [ideal, width] : {std::pair{60'000, 120'000}, {228'000, 120'000}, {59'000, 60'000}, {230'000, 300'000}}) {
    // Asking for 100 buckets over 100 * ideal makes `ideal` the exact wanted width. The earlier
    // width of 120'000 survives at 0.5 and 1.9 times itself, but 59'000 and 230'000 fall just
    // outside and get a new width.
    const BucketPlan plan = plan_buckets(k2200 - 100 * ideal, k2200, {k2200}, 120'000, 100, 0);
    EXPECT_EQ(plan.width(), width) << ideal;
  }
  // Reaching back over 3 days: at least an hour.
  EXPECT_EQ(plan_buckets(k2200 - 4 * kDay, k2200 - 4 * kDay + kHour, {k2200}, std::nullopt, 60, 0).width(), kHour);
  // An empty span with a NaN bucket wish must still yield one bucket.
  EXPECT_EQ(plan_buckets(0, 0, {k2200}, std::nullopt, std::nan(""), 0).count, 1);

  // Local alignment: an hour's buckets on local hours, a day's at local midnight.
  PinnedZone oslo(testing::kCentralEurope);
  // The span starts at 17 minutes past the hour and lasts 29 h 43 min; split in 30 that is just
  // under an hour per bucket, so the width is an hour and the start must move to a whole hour.
  const BucketPlan hours = plan_buckets(k2200 - 30 * kHour + 17 * kMinute, k2200, {k2200}, std::nullopt, 30, 0);
  EXPECT_EQ(hours.width(), kHour);
  EXPECT_EQ((hours.start + kHour) % kHour, 0);
  const BucketPlan days = plan_buckets(k2200 - 20 * kDay, k2200, {k2200}, std::nullopt, 20, 0);
  EXPECT_EQ(days.width(), kDay);
  // Comparing local clock text catches alignment to UTC days, which would read 01:00 in this zone.
  EXPECT_EQ(sorvanel_core::local_time::time_of_day({days.start}), "00:00");
  EXPECT_EQ(sorvanel_core::local_time::time_of_day({days.end}), "00:00");
}

TEST(Overview, SpanKeepAndFit) {
  PinnedZone zone("UTC0");
  const Timestamp now{k2200};
  const double hi = static_cast<double>(k2200);
  // A 72-hour view near now: 10 days ending at the next local midnight.
  EXPECT_EQ(overview_span_for(now, {hi - 72.0 * kHour, hi}), (Range{kMidnight - 10 * kDay, kMidnight}));
  // A 45-minute view 30 hours back gets a 3-hour overview, four times its length, starting on a
  // whole hour.
  const Range three_hours = overview_span_for(now, {hi - 30.0 * kHour - 45.0 * kMinute, hi - 30.0 * kHour});
  EXPECT_EQ(three_hours.end - three_hours.start, 3 * kHour);
  EXPECT_EQ(three_hours.start % kHour, 0);

  const Range twenty{kMidnight - 20 * kDay, kMidnight};
  // The ratio is the overview's length over the view's: 20 days over 2 is too wide to keep, 20
  // over 5 is fine.
  EXPECT_FALSE(overview_span_keeps(twenty, {hi - 2.0 * kDay, hi}, now));  // ratio 10
  EXPECT_TRUE(overview_span_keeps(twenty, {hi - 5.0 * kDay, hi}, now));   // ratio 4
  EXPECT_FALSE(overview_span_keeps(twenty, {hi - 21.0 * kDay, hi - 15.0 * kDay}, now));  // before its start
  const Range month{kMidnight - 30 * kDay, kMidnight};
  // The full 30 days are kept even at a ratio of 720.
  EXPECT_TRUE(overview_span_keeps(month, {hi - 1.0 * kHour, hi}, now));  // any ratio

  // A range that would overfill the view widens it; the edges keep 10 %.
  const View wide = fit_overview_view({k2200 - 10 * kHour, k2200}, {hi - 12.0 * kHour, hi});
  // The 10-hour range would fill 83 % of the 12-hour view. The limit is 70 %, so the view grows to
  // about 14.3 hours. The tolerance of 1 is a single millisecond, for rounding.
  EXPECT_NEAR(wide.hi - wide.lo, 10.0 * kHour / 0.7, 1);
  EXPECT_GE(wide.hi - hi, 0.1 * (wide.hi - wide.lo) - 1);
  const View moved = fit_overview_view({k2200 - kHour, k2200}, {hi - 10.0 * kHour, hi - 4.0 * kHour});
  // One hour in a 6-hour view is under 17 %, so the view shrinks to 5 hours. A tenth of that, half
  // an hour, must then remain after the range's end.
  EXPECT_NEAR(moved.hi - moved.lo, 5.0 * kHour, 1);  // the range fills at least 20 %
  EXPECT_NEAR(moved.hi, hi + 0.5 * kHour, 1);         // moved so its end keeps 10 %
}

}  // namespace
}  // namespace Sorvanel::timeline
