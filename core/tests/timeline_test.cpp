#include "core/query/timeline.h"

#include <gtest/gtest.h>

#include "core/tests/traffic_db.h"

namespace sorvanel_core::query {
namespace {

using testing::at;
using testing::kHour;
using testing::ts;
using timeline::Metric;
using timeline::Series;
using timeline::TimelineQuery;
using U = std::vector<std::uint64_t>;

class TimelineTest : public testing::TrafficDb {
 protected:
  // The apps of the series in order, "-" for the folded rest.
  static std::vector<std::string> apps_of(const timeline::Timeline& t) {
    std::vector<std::string> out;
    for (const Series& s : t.series) out.push_back(s.app ? s.app->text : "-");
    return out;
  }
};

TEST_F(TimelineTest, RanksByTheMetricAndFoldsTheRest) {
  // /a: one big download; /b: three small connections; /c and /d: equal totals.
  const std::int64_t a = app("/a"), b = app("/b"), c = app("/c"), d = app("/d");
  flow_with_bytes({.app = a, .started = at(0.1)}, 1000, 0);
  for (int i = 0; i < 3; ++i) flow_with_bytes({.app = b, .started = at(0.2)}, 10, 10);
  flow_with_bytes({.app = d, .started = at(0.3)}, 5, 5);
  flow_with_bytes({.app = c, .started = at(0.3)}, 5, 5);

  struct Case {
    std::int64_t top;
    Metric metric;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, Metric::Total, {"-"}},
      {1, Metric::Total, {"/a", "-"}},
      {2, Metric::Total, {"/a", "/b", "-"}},
      {3, Metric::Total, {"/a", "/b", "/c", "-"}},  // the tie goes to /c
      {4, Metric::Total, {"/a", "/b", "/c", "/d"}},
      {9, Metric::Total, {"/a", "/b", "/c", "/d"}},
      {1, Metric::Connections, {"/b", "-"}},
      {1, Metric::Upload, {"/b", "-"}},
      {1, Metric::Download, {"/a", "-"}},
  };
  for (const Case& k : cases) {
    const TimelineQuery q{.app = {}, .from = at(0), .to = at(1), .buckets = 2, .top = k.top,
                          .metric = k.metric};
    auto t = reader().timeline(q);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(apps_of(*t), k.want) << k.top << " " << static_cast<int>(k.metric);
    EXPECT_EQ(t->query, q);
  }

  auto folded = reader().timeline({.from = at(0), .to = at(1), .buckets = 2, .top = 1});
  ASSERT_TRUE(folded);
  ASSERT_EQ(folded->series.size(), 2u);
  const Series& rest = folded->series[1];
  EXPECT_EQ(rest.bytes_in, (U{40, 0}));
  EXPECT_EQ(rest.bytes_out, (U{40, 0}));
  EXPECT_EQ(rest.flows, (U{5, 0}));
  EXPECT_EQ(rest.value(Metric::Total, 0), 80u);
  EXPECT_EQ(rest.value(Metric::Connections, 0), 5u);
}

TEST_F(TimelineTest, BucketsEdgesAndTheWatermark) {
  const std::int64_t a = app("/a");
  watermark(at(2));
  // Rolled-up hours 0 and 1; a raw row before the watermark that the roll-up
  // already holds must not count twice.
  hourly({.hour = at(0), .app = a, .flows = 2, .in = 100, .out = 1});
  hourly({.hour = at(1), .app = a, .flows = 1, .in = 200, .out = 2});
  flow_with_bytes({.app = a, .started = at(1.5)}, 200, 2);
  // Raw rows from the watermark on: one at the window's end, one connection
  // that has not reported bytes.
  const std::int64_t late = flow({.app = a, .started = at(2)});
  traffic(late, at(4), 7, 0);
  flow({.app = a, .started = at(3.5)});
  // An hour after the window's end stays out.
  hourly({.hour = at(5), .app = a, .flows = 1, .in = 1000});

  auto hours = reader().timeline({.from = at(0), .to = at(4), .buckets = 4, .top = 5});
  ASSERT_TRUE(hours) << hours.error().message;
  ASSERT_EQ(hours->series.size(), 1u);
  EXPECT_EQ(hours->series[0].bytes_in, (U{100, 200, 0, 7}));
  EXPECT_EQ(hours->series[0].flows, (U{2, 1, 1, 1}));

  // Buckets under an hour read raw rows only.
  auto raw = reader().timeline({.from = at(0), .to = at(4), .buckets = 5, .top = 5});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->series[0].bytes_in, (U{0, 200, 0, 0, 7}));

  // No buckets count as one; the query keeps the 0 it was asked with.
  auto one = reader().timeline({.from = at(0), .to = at(4), .buckets = 0, .top = 5});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->series[0].bytes_in, (U{307}));
  EXPECT_EQ(one->query.buckets, 0u);

  // A program filter; a group without apps rows gives nothing.
  const std::int64_t other = app("/other");
  flow_with_bytes({.app = other, .started = at(3)}, 1, 1);
  auto only = reader().timeline(
      {.app = AppGroup{"/a"}, .from = at(0), .to = at(4), .buckets = 4, .top = 0});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->series.size(), 1u);
  EXPECT_EQ(only->series[0].app, std::nullopt);
  EXPECT_EQ(only->series[0].bytes_in, (U{100, 200, 0, 7}));
  auto none = reader().timeline(
      {.app = AppGroup{"/gone"}, .from = at(0), .to = at(4), .buckets = 4, .top = 5});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->series.empty());
}

TEST_F(TimelineTest, AppTrafficPerGroupSortedByTotal) {
  // Two executables of one bundle form one group.
  const std::int64_t mail = app("/Applications/Mail.app/Contents/MacOS/Mail");
  const std::int64_t helper = app("/Applications/Mail.app/Contents/Helpers/h");
  const std::int64_t x = app("/x"), y = app("/y"), z = app("/z");
  // The window ends before the watermark: hours come from the roll-ups up to
  // the window's end, and raw rows before the watermark do not count.
  watermark(at(4));
  hourly({.hour = at(0), .app = mail, .in = 10});
  hourly({.hour = at(1), .app = helper, .in = 5, .out = 5});
  hourly({.hour = at(1), .app = y, .in = 20});
  hourly({.hour = at(1), .app = x, .out = 20});
  hourly({.hour = at(3), .app = x, .in = 1000});
  flow_with_bytes({.app = helper, .started = at(1.5)}, 99, 99);
  // The largest total comes first, the smallest last.
  hourly({.hour = at(0), .app = z, .in = 30, .out = 1});
  hourly({.hour = at(1), .app = z, .in = 1});

  auto traffic = reader().app_traffic(ts(at(0)), ts(at(2)), 2);
  ASSERT_TRUE(traffic) << traffic.error().message;
  ASSERT_EQ(traffic->size(), 4u);
  EXPECT_EQ((*traffic)[0], (AppTraffic{{"/z"}, {30, 1}, {1, 0}}));
  EXPECT_EQ((*traffic)[1], (AppTraffic{{"/Applications/Mail.app"}, {10, 5}, {0, 5}}));
  EXPECT_EQ((*traffic)[2].group.text, "/x");  // equal totals: by group text
  EXPECT_EQ((*traffic)[2].bytes_out(), 20u);
  EXPECT_EQ((*traffic)[3].group.text, "/y");
  EXPECT_EQ((*traffic)[1].bytes_in(), 15u);
}

TEST_F(TimelineTest, RecentRateFillsHalfOpenSlots) {
  const std::int64_t a = app("/a"), b = app("/b");
  const std::int64_t h = host("www.example.com", "example.com");
  const std::int64_t start = at(0);
  EXPECT_EQ(reader().recent_rate(Filter::all(), ts(start), 5000, 3),
            (std::vector<RateSlot>(3)));

  const std::int64_t fa = flow({.app = a, .host = h, .started = start});
  const std::int64_t fb = flow({.app = b, .started = start});
  traffic(fa, start, 1, 2);
  traffic(fa, start + 4999, 1, 0);
  traffic(fb, start + 5000, 10, 0);
  // DNS traffic, which the DNS class selects.
  const std::int64_t fc = flow({.app = b, .port = 53, .started = start});
  traffic(fc, start + 6000, 3, 4);
  traffic(fa, start + 15000, 99, 99);  // the end of the last slot is outside
  traffic(fa, start - 1, 99, 99);

  struct Case {
    Filter filter;
    std::vector<RateSlot> want;
  };
  const Case cases[] = {
      {Filter::all(), {{2, 2}, {13, 4}, {0, 0}}},
      {Filter::of_app(AppGroup{"/b"}), {{0, 0}, {13, 4}, {0, 0}}},
      {Filter::of_place(report::Place::domain("example.com")), {{2, 2}, {0, 0}, {0, 0}}},
      {Filter::of_place(report::Place::dns()), {{0, 0}, {3, 4}, {0, 0}}},
      {Filter::of_place(report::Place::discovery()), {{0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    auto rate = reader().recent_rate(c.filter, ts(start), 5000, 3);
    ASSERT_TRUE(rate) << rate.error().message;
    EXPECT_EQ(*rate, c.want) << static_cast<int>(c.filter.kind);
  }
}

TEST_F(TimelineTest, DatabaseErrorsEndTheQuery) {
  sql("DROP TABLE traffic_hourly");
  auto t = reader().timeline({.from = at(0), .to = at(1), .buckets = 1, .top = 1});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "no such table: traffic_hourly");
  EXPECT_FALSE(reader().app_traffic(ts(at(0)), ts(at(1)), 1));
}

}  // namespace
}  // namespace sorvanel_core::query
