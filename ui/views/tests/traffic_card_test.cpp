// The traffic card's series and totals, the chart's columns on their
// logarithmic scale, where the callout opens and what it says.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/tests/zone.h"
#include "ui/views/traffic_card.h"

namespace Sorvanel {
namespace {

using sorvanel_core::event::Timestamp;
using sorvanel_core::report::AppReport;
using traffic_chart_column = components::traffic_chart::Column;
using V = std::vector<std::uint64_t>;

AppReport report(std::array<V, 3> in, std::array<V, 3> out, std::int64_t from, std::int64_t to) {
  AppReport r;
  r.scope_bytes_in = std::move(in);
  r.scope_bytes_out = std::move(out);
  r.from = Timestamp{from};
  r.to = Timestamp{to};
  return r;
}

TEST(TrafficCard, SumsEveryScopeUpToTheShortestSeries) {
  struct Case {
    const char* name;
    AppReport report;
    V download;
    V upload;
  };
  const Case cases[] = {
      {"traffic only outside the first scope",
       report({V{0, 0}, V{0, 5}, V{3, 0}}, {V{0, 0}, V{1, 0}, V{0, 0}}, 0, 2),
       {3, 5},
       {1, 0}},
      // A series one bucket short cuts every list to its length.
      {"one short series", report({V{1, 2, 3}, V{1, 1}, V{0, 0, 0}}, {V{0, 0, 9}, V{0, 0, 0}, V{0, 0, 0}}, 0, 3),
       {2, 3},
       {0, 0}},
      {"no buckets", report({V{}, V{}, V{}}, {V{}, V{}, V{}}, 0, 1), {}, {}},
  };
  for (const Case& c : cases) {
    const auto s = views::traffic_card::report_series(c.report);
    EXPECT_EQ(s.download, c.download) << c.name;
    EXPECT_EQ(s.upload, c.upload) << c.name;
  }
}

TEST(TrafficCard, TotalsBucketWidthAndAccent) {
  struct Case {
    std::size_t buckets;
    std::int64_t span;
    bool dark;
    std::int64_t bucket_ms;
    float lightness;
  };
  const Case cases[] = {
      {24, 86'400'000, false, 3'600'000, 0.52f},
      {60, 900'000, true, 15'000, 0.62f},
      {0, 900'000, false, 0, 0.52f},
  };
  for (const Case& c : cases) {
    views::traffic_card::Series s{V(c.buckets, 2), V(c.buckets, 1)};
    const auto card = views::traffic_card::card(s, Timestamp{1000}, Timestamp{1000 + c.span}, c.dark);
    EXPECT_EQ(card.bucket_ms, c.bucket_ms);
    EXPECT_EQ(card.download_total, 2 * c.buckets);
    EXPECT_EQ(card.upload_total, c.buckets);
    EXPECT_EQ(card.accent, (theme::Hsla{0.58f, 0.70f, c.lightness, 1}));
  }
}

TEST(TrafficChart, ColumnsOnTheLogScale) {
  using components::traffic_chart::columns;
  // All empty: 2 px stubs drawn as download in the empty colour.
  for (const auto& c : columns(V{0, 0}, V{0, 0}, 176)) EXPECT_EQ(c, (traffic_chart_column{2, 0, 2, true}));

  const auto cs = columns(V{1'000'000, 1'000, 1, 0, 1}, V{0, 0, 0, 0, 1'000'000}, 176);
  ASSERT_EQ(cs.size(), 5u);
  EXPECT_FLOAT_EQ(cs[0].height, 176 * std::log(1'000'001.0f) / std::log(1'000'002.0f));
  EXPECT_NEAR(cs[1].height, 88, 0.1);         // ln 1001 / ln 1000001 is one half
  EXPECT_NEAR(cs[2].height, 8.83, 0.01);     // 1 byte: ln 2 / ln 1000002 of 176
  EXPECT_EQ(cs[3], (traffic_chart_column{2, 0, 2, true}));
  // 1 byte down and 1 MB up: the download part keeps its 3 px.
  EXPECT_FLOAT_EQ(cs[4].download, 3);
  EXPECT_FLOAT_EQ(cs[4].upload, cs[4].height - 3);
  // Upload alone fills the column.
  EXPECT_EQ(columns(V{0}, V{5}, 176)[0].download, 0);
  // In a column lower than 6 px each part keeps half of it.
  const auto low = columns(V{1}, V{1'000'000}, 4)[0];
  EXPECT_FLOAT_EQ(low.height, 4);
  EXPECT_FLOAT_EQ(low.upload, 2);
  EXPECT_FLOAT_EQ(low.download, 2);
  // Lists of different lengths give columns for the buckets both have.
  EXPECT_EQ(columns(V{1, 2, 3}, V{1}, 176).size(), 1u);
}

TEST(TrafficChart, CalloutOpensInwardNearTheEdges) {
  struct Case {
    std::size_t index;
    std::size_t buckets;
    int alignment;
  };
  const Case cases[] = {{0, 60, 0}, {59, 60, 2}, {30, 60, 1}, {11, 60, 0}, {12, 60, 1}, {48, 60, 2}, {0, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(components::traffic_chart::callout_alignment(c.index, c.buckets), c.alignment) << c.index;
}

TEST(TrafficCard, HoverLinesNameTheBucketByClockOrDate) {
  const testing::PinnedZone zone("UTC0");
  const views::traffic_card::Series s{{0, 1'234'567}, {0, 12}};
  // 2025-12-14 00:00 UTC.
  const Timestamp start{1'765'670'400'000};
  const Timestamp now{start.ms + 3 * 86'400'000};
  const auto hours = views::traffic_card::hover_lines(s, start, 23 * 3'600'000, now, 1);
  EXPECT_EQ(hours, (std::array<std::string, 3>{"14 Dec 23:00", "↓ 1.2 MB", "↑ 12 B"}));
  const auto days = views::traffic_card::hover_lines(s, start, 86'400'000, now, 1);
  EXPECT_EQ(days[0], "15 Dec");
}

}  // namespace
}  // namespace Sorvanel
