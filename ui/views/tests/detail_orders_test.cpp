// The detail pages' orders: program keys over their bucket lists, group
// keys, tie-breaks by data order, and per-scope sorting.
#include <gtest/gtest.h>

#include "ui/views/detail_orders.h"

namespace Sorvanel {
namespace {

using sorvanel_core::query::AppGroup;
using sorvanel_core::query::AppTraffic;
using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Place;
using sorvanel_core::report::Scope;
using V = std::vector<std::uint64_t>;

// The group name is the same for each entry, so it can't decide a tie.
AppTraffic traffic(V in, V out) { return {AppGroup{"g"}, std::move(in), std::move(out)}; }

// Each key is a pair: the figure the order ranks by, then the bytes of both directions together,
// which settle ties in the first.
TEST(AppSort, KeysOverTheBucketLists) {
  struct Case {
    const char* name;
    V in;
    V out;
    std::uint64_t destinations;
    app_sort::AppKeyPair download, upload, recent, frequent, dests;
  };
  // In the busy case the lists add up to 6 down and 2 up, so the second number is 8 throughout.
  // The recent figure is the last bucket with traffic, counted from 1, which leaves 0 for a
  // program with none. The frequent figure counts buckets with traffic in either direction: in the
  // quiet-end case 9 down and 1 up share a bucket and count once.
  const Case cases[] = {
      {"no traffic", {0, 0, 0}, {0, 0, 0}, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {"last bucket busy", {5, 0, 1}, {0, 2, 0}, 3, {6, 8}, {2, 8}, {3, 8}, {3, 8}, {3, 8}},
      // The shorter list counts 0 past its end; the longer one sets the buckets.
      {"in shorter than out", {4}, {0, 0, 7}, 1, {4, 11}, {7, 11}, {3, 11}, {2, 11}, {1, 11}},
      {"quiet end", {0, 9, 0, 0}, {0, 1, 0, 0}, 2, {9, 10}, {1, 10}, {2, 10}, {1, 10}, {2, 10}},
  };
  for (const Case& c : cases) {
    const AppTraffic t = traffic(c.in, c.out);
    // The entry only points at the traffic, so t has to outlive it.
    const app_sort::AppEntry e{&t, c.destinations};
    EXPECT_EQ(app_sort::download_key(e), c.download) << c.name;
    EXPECT_EQ(app_sort::upload_key(e), c.upload) << c.name;
    EXPECT_EQ(app_sort::recent_key(e), c.recent) << c.name;
    EXPECT_EQ(app_sort::frequent_key(e), c.frequent) << c.name;
    EXPECT_EQ(app_sort::destinations_key(e), c.dests) << c.name;
  }
}

TEST(AppSort, LargestFirstTotalThenDataOrderBreakTies) {
  const std::vector<AppTraffic> t = {
      traffic({0, 0}, {0, 0}),   // 0: silent
      traffic({0, 5}, {0, 0}),   // 1: last bucket, 5 bytes
      traffic({0, 1}, {0, 9}),   // 2: last bucket, 10 bytes
      traffic({0, 0}, {0, 0}),   // 3: silent, after 0
      traffic({3, 0}, {0, 0}),   // 4: first bucket only
  };
  std::vector<app_sort::AppEntry> entries;
  for (const auto& x : t) entries.push_back({&x, 0});
  // Programs 1 and 2 both end in the last bucket, so their totals decide and 10 bytes beat 5.
  // Programs 0 and 3 tie on both numbers and keep their data order.
  EXPECT_EQ(app_sort::sort_apps(destination_sort::kRecent, entries), (std::vector<std::size_t>{2, 1, 4, 0, 3}));
  // The downloads are 5, 3 and 1 for programs 1, 4 and 2, so the larger total of program 2 has no
  // say.
  EXPECT_EQ(app_sort::sort_apps(destination_sort::kDownload, entries), (std::vector<std::size_t>{1, 4, 2, 0, 3}));
  EXPECT_EQ(app_sort::sort_apps(destination_sort::kFrequent, entries), (std::vector<std::size_t>{2, 1, 4, 0, 3}));
  EXPECT_EQ(app_sort::sort_apps(destination_sort::kRecent, std::span(entries).first(1)), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(app_sort::sort_apps(destination_sort::kRecent, {}).empty());
}

DestinationGroup group(std::string name, Scope scope, std::vector<std::uint32_t> flows, V in, V out,
                       std::optional<std::int64_t> last = std::nullopt) {
  DestinationGroup g;
  g.place = Place::domain(std::move(name));
  g.scope = scope;
  g.flows_by_bucket = std::move(flows);
  g.bytes_in_by_bucket = std::move(in);
  g.bytes_out_by_bucket = std::move(out);
  if (last) g.last_started = sorvanel_core::event::Timestamp{*last};
  return g;
}

TEST(DestinationSort, ActiveBucketsCountConnectionsOrBytes) {
  // Bucket 0: a connection without bytes; 1: bytes without a new
  // connection; 2: nothing; the bytes lists are one short.
  const DestinationGroup g = group("a.com", Scope::Internet, {1, 0, 0}, {0, 4}, {0, 0});
  // Buckets 0 and 1 are active, which makes 2; then come 1 connection and 4 bytes to break ties.
  // The missing third byte count reads as 0.
  EXPECT_EQ(destination_sort::frequent_key(g), (destination_sort::GroupKey{2, 1, 4}));
}

TEST(DestinationSort, EachScopeInTheOrdersRanking) {
  const std::vector<DestinationGroup> groups = {
      group("a.com", Scope::Internet, {1}, {10}, {1}),              // 0
      group("lan", Scope::Local, {1}, {5}, {5}, 50),                // 1
      group("b.com", Scope::Internet, {1}, {20}, {0}, 100),         // 2
      group("c.com", Scope::Internet, {1}, {1}, {30}, 100),         // 3
      group("d.com", Scope::Internet, {0}, {0}, {2}),               // 4
  };
  struct Case {
    destination_sort::DetailOrder order;
    Scope scope;
    std::vector<std::size_t> expected;
  };
  // The expected numbers are indices into the whole of groups, not into one scope's share, so the
  // local order is {1}; a scope without groups gives an empty list. Under kFrequent each internet
  // group has one active bucket, d.com through its 2 bytes: its 0 connections put it last, and
  // bytes rank the other three.
  const Case cases[] = {
      {destination_sort::kDownload, Scope::Internet, {2, 0, 3, 4}},
      {destination_sort::kUpload, Scope::Internet, {3, 4, 0, 2}},
      // Same time: more bytes first; without a time: after, by bytes.
      {destination_sort::kRecent, Scope::Internet, {3, 2, 0, 4}},
      {destination_sort::kFrequent, Scope::Internet, {3, 2, 0, 4}},
      {destination_sort::kDestinations, Scope::Internet, {3, 2, 0, 4}},
      {destination_sort::kDownload, Scope::Local, {1}},
      {destination_sort::kDownload, Scope::Discovery, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(destination_sort::sort_groups(c.order, groups, c.scope), c.expected)
        << int(c.order) << " scope " << int(c.scope);
}

}  // namespace
}  // namespace Sorvanel
