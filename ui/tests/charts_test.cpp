// The live card and the rate bars: their timing, smoothing, scales, springs
// and geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/views/live_card.h"
#include "ui/views/rate_bars.h"

namespace Sorvanel::views {
namespace {

using namespace std::chrono_literals;
using live_card::Instant;

const Instant kStart = Instant{} + 1000s;

TEST(LiveCard, TheFirstTickFallsOnTheNextHalfSecondAtLeastAQuarterAway) {
  struct Case {
    std::int64_t wall_ms;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{5'100, 400ms}, {5'250, 250ms}, {5'300, 1200ms}, {5'700, 800ms}, {5'000, 500ms}};
  for (const Case& c : cases) EXPECT_EQ(live_card::first_wait(c.wall_ms), c.wait) << c.wall_ms;
}

TEST(LiveCard, ReadOutsChangeEverySecondTickAndTheHistorySmoothsAndTrims) {
  live_card::LiveCard card;
  card.tick(std::nullopt, kStart);  // the meter had no earlier sample
  EXPECT_FALSE(card.current());
  card.tick(std::pair(100.0, 10.0), kStart + 1s);
  ASSERT_TRUE(card.current());
  EXPECT_EQ(*card.current(), std::pair(100.0, 10.0));  // at once while nothing was shown
  card.tick(std::pair(200.0, 20.0), kStart + 2s);
  EXPECT_EQ(*card.current(), std::pair(100.0, 10.0));  // kept on the second tick
  card.tick(std::pair(300.0, 30.0), kStart + 3s);
  EXPECT_EQ(*card.current(), std::pair(200.0, 20.0));  // the mean of the three

  // A sleep of a minute: the smoothing gap is capped at 5 s.
  const double before = card.history().back().download;
  card.tick(std::pair(10'000.0, 0.0), kStart + 63s);
  const double moved = (card.history().back().download - before) / (10'000.0 - before);
  EXPECT_NEAR(moved, 1 - std::exp(-5 / 1.5), 1e-9);
  // Everything older than 25.5 s is gone.
  EXPECT_EQ(card.history().size(), 1u);
  EXPECT_EQ(live_card::shown_rates(std::pair(0.4, -3.0)), std::pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(live_card::shown_rates(std::pair(1499.5, 2.49)), std::pair(std::uint64_t{1500}, std::uint64_t{2}));
  EXPECT_EQ(live_card::shown_rates(std::nullopt), std::pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST(LiveCard, TheSeedSmoothsTheLogAndPlacesItByAge) {
  const std::int64_t wall = 1'765'700'000'500;
  std::vector<sorvanel_core::rate_log::Rate> log = {
      {{wall - 3'000}, 1000, 0}, {{wall - 2'000}, 4000, 0}, {{wall - 1'000}, 4000, 0}};
  live_card::LiveCard card;
  card.seed(log, wall, kStart);
  ASSERT_EQ(card.history().size(), 3u);
  EXPECT_DOUBLE_EQ(card.history()[0].download, 1000);
  const double k = std::exp(-1 / 1.5);
  EXPECT_DOUBLE_EQ(card.history()[1].download, 1000 + 3000 * (1 - k));
  EXPECT_EQ(card.history()[0].at, kStart - 3s);
  EXPECT_EQ(card.current()->first, card.history()[2].download);
  // An empty log leaves nothing to show.
  live_card::LiveCard empty;
  empty.seed({}, wall, kStart);
  EXPECT_FALSE(empty.current());
}

TEST(LiveChart, BarsByAgeScaleAndNeighbours) {
  using live_card::LivePoint;
  // A single sample is 8 px wide; its height follows the logarithmic scale.
  auto bars = live_card::chart_bars({LivePoint{5, 3000, 1000}}, 240, 72, false);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_FLOAT_EQ(bars[0].width, 8);
  EXPECT_FLOAT_EQ(bars[0].x, 0.75f * 240 - 4);
  EXPECT_NEAR(bars[0].height, std::log1p(4000.0 / 1500) / std::log1p(4000.0 / 1500) * 72, 1e-3);
  EXPECT_NEAR(bars[0].download_height, 0.75f * bars[0].height, 1e-3);
  EXPECT_FLOAT_EQ(bars[0].total_alpha, 0.28f * 0.28f);
  EXPECT_FLOAT_EQ(bars[0].download_alpha, 1);
  // Exactly 20 s old, age 0 (no height yet), or no traffic: no bar.
  EXPECT_TRUE(live_card::chart_bars({LivePoint{20, 5000, 0}}, 240, 72, false).empty());
  EXPECT_TRUE(live_card::chart_bars({LivePoint{0, 5000, 0}}, 240, 72, false).empty());
  EXPECT_TRUE(live_card::chart_bars({LivePoint{5, 0, 0}}, 240, 72, false).empty());
  // One sample a second: 12 px apart, 8 px wide with a 4 px gap.
  bars = live_card::chart_bars({LivePoint{3, 9000, 0}, LivePoint{2, 9000, 0}, LivePoint{1, 9000, 0}}, 240, 72, true);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_NEAR(bars[1].x - bars[0].x, 12, 1e-4);
  EXPECT_FLOAT_EQ(bars[1].width, 8);
  EXPECT_FLOAT_EQ(bars[0].total_alpha, 0.40f * 0.40f);
  // A fresh peak counts in over 2.5 s; an old one sinks with 15 s.
  EXPECT_DOUBLE_EQ(live_card::chart_scale({LivePoint{1.25f, 100'000, 0}}), 50'000);
  EXPECT_NEAR(live_card::chart_scale({LivePoint{17.5f, 100'000, 0}}), 100'000 * std::exp(-1.0), 1e-6);
  EXPECT_DOUBLE_EQ(live_card::chart_scale({}), 4000);
}

TEST(RateBars, FractionsAndSprings) {
  using rate_bars::bar_fraction;
  using rate_bars::minimum_fraction;
  EXPECT_DOUBLE_EQ(bar_fraction(1'000, 1'000'000), 0);
  EXPECT_NEAR(bar_fraction(100'000, 1'000'000), 2.0 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(bar_fraction(5'000'000, 1'000'000), 1);
  EXPECT_DOUBLE_EQ(minimum_fraction(10), 1);
  EXPECT_DOUBLE_EQ(minimum_fraction(5), 0.5);
  EXPECT_DOUBLE_EQ(minimum_fraction(0), 0);

  rate_bars::RateBarsState state;
  const auto now = kStart;
  const rate_bars::RateSlot first[] = {{500'000, 0}};
  rate_bars::RateBars::update(state, first, 1, {}, now);
  // The first rates are placed without motion.
  EXPECT_DOUBLE_EQ(state.download_height.value, bar_fraction(100'000, state.scale));
  EXPECT_FALSE(rate_bars::step(state, now + 16ms, false));

  const rate_bars::RateSlot later[] = {{500'000, 0}, {25'000, 0}};
  rate_bars::RateBars::update(state, later, 2, {}, now + 1s);
  const double start = state.download_height.value;
  const double target = bar_fraction(5'000, state.scale);
  ASSERT_LT(target, start);
  // A long pause moves the springs by at most 0.1 s: part of the way.
  EXPECT_TRUE(rate_bars::step(state, now + 60s, false));
  EXPECT_LT(state.download_height.value, start);
  EXPECT_GT(state.download_height.value, target);
  // Springs come to rest on their targets; reduce motion places them at once.
  Instant t = now + 60s;
  for (int i = 0; i < 2000 && rate_bars::step(state, t += 16ms, false);) ++i;
  EXPECT_DOUBLE_EQ(state.download_height.value, target);
  rate_bars::RateBars::update(state, first, 3, {}, t);
  EXPECT_FALSE(rate_bars::step(state, t + 16ms, true));
  EXPECT_DOUBLE_EQ(state.download_height.value, bar_fraction(100'000, state.scale));
}

}  // namespace
}  // namespace Sorvanel::views
