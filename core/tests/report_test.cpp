/*
 * Fills a traffic database with raw flows and hourly rows, asks a reader for reports over a time
 * window, and checks how the traffic is grouped by scope and place, split into buckets and shared
 * among apps and hosts. The fixture supplies two apps and two hosts of one domain; each test adds
 * its own rows before it reads. Expected numbers are sums of those rows, so changing a row means
 * working out the sums again. Other tests compare grouping in memory with grouping in SQL, and
 * check that a database error reaches the caller.
 */
#include "core/query/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/tests/traffic_db.h"

namespace sorvanel_core::query {
namespace {

using device_kind::DeviceKind;
using report::AppShare;
using report::DestinationGroup;
using report::HostShare;
using report::Place;
using report::Scope;
using testing::addr;
using testing::at;
using testing::ts;
using U = std::vector<std::uint64_t>;

class ReportTest : public testing::TrafficDb {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; without this wrapper the
    // calls below would run on a database that was not set up.
    ASSERT_NO_FATAL_FAILURE(TrafficDb::SetUp());
    safari = app("/Applications/Safari.app/Contents/MacOS/Safari");
    tool = app("/usr/bin/tool");
    www = host("www.example.com", "example.com");
    api = host("api.example.com", "example.com");
  }
  // Row ids, filled in by SetUp. `www` and `api` share a domain, so their traffic falls into one
  // group.
  std::int64_t safari = 0, tool = 0, www = 0, api = 0;
};

TEST_F(ReportTest, GroupsDestinationsByScopeAndPlace) {
  const std::int64_t web = ip("93.184.216.34");
  flow_with_bytes({.app = safari, .ip = web, .host = www, .started = at(0.1)}, 100, 10);
  flow_with_bytes({.app = safari, .ip = ip("93.184.216.35"), .host = api, .started = at(0.2)}, 50,
                  5);
  flow_with_bytes({.app = tool, .ip = web, .host = www, .started = at(0.3)}, 1, 1);
  // Names in other letter cases are the same destinations.
  flow_with_bytes({.app = tool,
                   .ip = web,
                   .host = host("API.EXAMPLE.COM", "EXAMPLE.COM"),
                   .started = at(0.3)},
                  2, 0);
  // The address is the one www uses above, so it is the name, whatever its letter case, that puts
  // this flow in the DNS class.
  flow_with_bytes({.app = safari, .ip = web, .host = host("DNS.GOOGLE", "DNS.GOOGLE"),
                   .started = at(0.1)}, 2, 0);
  // Discovery: a directed broadcast and mDNS; DNS: port 53 and a public
  // resolver's sub-domain on 443.
  flow_with_bytes({.app = safari, .ip = ip("192.168.1.255"), .started = at(0.1)}, 3, 0);
  flow_with_bytes({.app = safari, .ip = ip("224.0.0.251"), .port = 5353, .started = at(0.1)}, 4, 0);
  flow_with_bytes({.app = safari, .ip = ip("8.8.8.8"), .port = 53, .started = at(0.1)}, 1, 1);
  flow_with_bytes(
      {.app = safari, .ip = web, .host = host("a.dns.google", "dns.google"), .started = at(0.1)},
      1, 0);
  // An ambiguous flow counts under the printer seen on its address, not its host.
  const std::int64_t lan = ip("192.168.1.20");
  host("printer");
  device({.ip = lan, .name = "printer", .services = "_ipp._tcp"});
  flow_with_bytes(
      {.app = safari, .ip = lan, .host = www, .started = at(0.4), .source = "ambiguous"}, 30, 0);
  // No host is given, so the place is the address itself. The start lies exactly on the border of
  // the two buckets and counts in the second.
  flow_with_bytes({.app = safari, .ip = ip("10.0.0.5"), .started = at(0.5)}, 20, 0);
  // A domain the destinations table records as local.
  local_destination("name", "example.org");
  // The address is not in a private range; the Local scope comes from the recorded domain.
  flow_with_bytes({.app = tool,
                   .ip = ip("203.0.113.9"),
                   .host = host("nas.example.org", "example.org"),
                   .started = at(0.6)},
                  10, 0);
  // A program whose apps row is gone.
  sql("PRAGMA foreign_keys = OFF");
  // With foreign keys off, the flow can name an app id that has no row. Its bytes still count,
  // under an empty app path.
  flow_with_bytes({.app = 999, .ip = web, .host = www, .started = at(0.7)}, 0, 1);

  // One hour in two buckets, so the border lies at 0.5.
  auto r = reader().report(Filter::all(), ts(at(0)), ts(at(1)), 2);
  ASSERT_TRUE(r) << r.error().message;
  struct Want {
    Scope scope;
    Place place;
    U flows;
    std::uint64_t bytes;
    std::optional<DeviceKind> kind;
  };
  // Scopes come in order, and within a scope the larger byte count comes first. For example.com,
  // four flows start before 0.5 and one at 0.7, and the bytes are 110 + 55 + 2 + 2 + 1 = 170. DNS
  // gets 2 + 2 + 1 = 5 from its three flows, discovery 3 + 4 = 7.
  const Want want[] = {
      {Scope::Internet, Place::domain("example.com"), {4, 1}, 170, {}},
      {Scope::Local, Place::host("printer"), {1, 0}, 30, DeviceKind::Printer},
      {Scope::Local, Place::address(addr("10.0.0.5")), {0, 1}, 20, {}},
      {Scope::Local, Place::domain("example.org"), {0, 1}, 10, {}},
      {Scope::Discovery, Place::discovery(), {2, 0}, 7, {}},
      {Scope::Discovery, Place::dns(), {3, 0}, 5, {}},
  };
  // Fatal, because the loop below indexes the groups by the expected count.
  ASSERT_EQ(r->groups.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const DestinationGroup& g = r->groups[i];
    EXPECT_EQ(g.scope, want[i].scope) << i;
    EXPECT_EQ(g.place, want[i].place) << i;
    EXPECT_EQ(U(g.flows_by_bucket.begin(), g.flows_by_bucket.end()), want[i].flows) << i;
    EXPECT_EQ(g.bytes(), want[i].bytes) << i;
    EXPECT_EQ(g.device_kind, want[i].kind) << i;
    // Filter::all() leaves the host shares empty; the place filter test below gets them filled.
    EXPECT_TRUE(g.hosts.empty()) << i;
  }
  const DestinationGroup& site = r->groups[0];
  // Safari has 100 + 50 in and 10 + 5 out; the tool has 1 + 2 in and 1 out, its two spellings of
  // the domain added together.
  EXPECT_EQ(site.apps, (std::vector<AppShare>{{{"/Applications/Safari.app"}, 150, 15},
                                              {{"/usr/bin/tool"}, 3, 1},
                                              {{""}, 0, 1}}));
  EXPECT_EQ(site.last_started, ts(at(0.7)));
  EXPECT_EQ(r->flows(Scope::Internet), 5u);
  EXPECT_EQ(r->flows(Scope::Local), 3u);
  // The outer index is the scope, the inner one the bucket. Local is 1: the printer's 30 in the
  // first half, then 20 + 10 in the second.
  EXPECT_EQ(r->scope_bytes_in[1], (U{30, 30}));
  EXPECT_EQ(r->scope_bytes_out[0], (U{16, 1}));
  EXPECT_EQ(r->scope_bytes_in[0], (U{153, 0}));
  EXPECT_EQ(r->from, ts(at(0)));
  EXPECT_EQ(r->to, ts(at(1)));
}

TEST_F(ReportTest, HourlyRowsBeforeTheWatermarkRawRowsAfter) {
  const std::int64_t web = ip("93.184.216.34");
  // Whole hours before this point are read from hourly rows, later time from raw rows.
  watermark(at(2));
  hourly({.hour = at(0), .app = safari, .ip = web, .host = www, .flows = 1, .in = 100});
  // Disagrees on purpose with the 100 of the hourly row for the same hour, so the result shows
  // which of the two was read: 100 or 999, and never their sum.
  flow_with_bytes({.app = safari, .ip = web, .host = www, .started = at(0.5)}, 999, 0);
  const std::int64_t late = flow({.app = safari, .ip = web, .host = www, .started = at(3)});
  traffic(late, at(4), 7, 0);  // at the window's end: the last bucket

  struct Case {
    double from;
    std::uint64_t buckets;
    U in;
    U flows;
  };
  // Zero buckets gives a single one: 100 + 7 = 107. Five buckets over four hours are 48 minutes
  // each, so the flow started at 3 counts in bucket 3 while its bytes, at 4, land in bucket 4.
  // From 0.25, three buckets are 1.25 hours each, and the start at 3 falls in the last.
  const Case cases[] = {
      {0, 4, {100, 0, 0, 7}, {1, 0, 0, 1}},
      {0, 0, {107}, {2}},
      {0, 5, {999, 0, 0, 0, 7}, {1, 0, 0, 1, 0}},  // under an hour: raw rows only
      // A start within hour 0: its hourly row is left out, and the raw rows
      // from the start to the first whole hour are read instead.
      {0.25, 3, {999, 0, 7}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    auto r = reader().report(Filter::all(), ts(at(c.from)), ts(at(4)), c.buckets);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->groups.size(), 1u);
    const DestinationGroup& g = r->groups[0];
    EXPECT_EQ(g.bytes_in_by_bucket, c.in) << c.buckets;
    EXPECT_EQ(U(g.flows_by_bucket.begin(), g.flows_by_bucket.end()), c.flows) << c.buckets;
    // The start of the flow counts here, not the later time of its bytes.
    EXPECT_EQ(g.last_started, ts(at(3))) << c.buckets;
    // Scopes without traffic have the full number of buckets as well.
    for (const auto& per_bucket : r->scope_bytes_in) EXPECT_EQ(per_bucket.size(), c.in.size());
  }
}

TEST_F(ReportTest, PlaceFilterNamesTheHostsBehindIt) {
  const std::int64_t web = ip("93.184.216.34");
  flow_with_bytes({.app = safari, .ip = web, .host = www, .started = at(0.1)}, 100, 10);
  flow_with_bytes({.app = tool, .ip = web, .host = www, .started = at(0.2)}, 1, 1);
  flow_with_bytes({.app = safari, .ip = web, .host = api, .started = at(0.3)}, 50, 5);
  // Same address but another domain, so the example.com filter has to leave it out.
  flow_with_bytes({.app = safari, .ip = web, .host = host("other.net", "other.net")}, 9, 9);
  // A host seen in other letter cases is the same host.
  flow_with_bytes(
      {.app = tool, .ip = web, .host = host("WWW.EXAMPLE.COM", "EXAMPLE.COM"), .started = at(0.2)},
      4, 4);
  // DNS and discovery traffic, raw and rolled up in the hour before.
  watermark(at(0));
  flow_with_bytes({.app = tool, .ip = ip("8.8.8.8"), .port = 53, .started = at(0.1)}, 3, 3);
  hourly({.hour = at(-1), .app = tool, .ip = ip("8.8.8.8"), .port = 53, .flows = 1, .in = 10});
  flow_with_bytes({.app = tool, .ip = ip("224.0.0.251"), .port = 5353, .started = at(0.1)}, 2, 0);
  hourly({.hour = at(-1), .app = tool, .ip = ip("239.255.255.250"), .port = 1900, .flows = 1,
          .in = 4});

  auto r = reader().report(Filter::of_place(Place::domain("example.com")), ts(at(0)), ts(at(1)), 1);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->groups.size(), 1u);
  EXPECT_EQ(r->groups[0].place, Place::domain("example.com"));
  // www adds up to 100 + 1 + 4 = 105 in and 10 + 1 + 4 = 15 out, including the flow under the
  // upper-case name.
  EXPECT_EQ(r->groups[0].hosts,
            (std::vector<HostShare>{{"www.example.com", 105, 15}, {"api.example.com", 50, 5}}));

  // A page for the DNS or the discovery class shows its traffic.
  const std::pair<Place, std::uint64_t> classes[] = {{Place::dns(), 16}, {Place::discovery(), 6}};
  // The window starts an hour earlier to take in the rolled-up rows: DNS is 3 + 3 raw and 10
  // hourly, 16 in all; discovery is 2 raw and 4 hourly, 6 in all. Each class has one flow from
  // either source.
  for (const auto& [place, bytes] : classes) {
    auto one = reader().report(Filter::of_place(place), ts(at(-1)), ts(at(1)), 1);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->groups.size(), 1u) << static_cast<int>(place.kind);
    EXPECT_EQ(one->groups[0].scope, Scope::Discovery);
    EXPECT_EQ(one->groups[0].place, place);
    EXPECT_EQ(one->groups[0].bytes(), bytes);
    EXPECT_EQ(one->groups[0].flows(), 2u);
  }
}

// Hourly rows of addresses without a host name, in several hours and
// kinds of traffic, beside a named row of the same address: grouped in
// memory as the statement groups them, counts past the top of a bucket's
// range stopping there.
TEST_F(ReportTest, HourlyRowsOfAddressesAloneGroupAsInTheStatement) {
  const std::int64_t a = ip("93.184.216.34"), b = ip("198.51.100.7");
  watermark(at(3));
  // Above the 32-bit maximum of 4,294,967,295, so a single row already passes the top. Plain
  // narrowing would leave 705,032,704 instead.
  constexpr std::int64_t kMany = 5'000'000'000;
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
  hourly({.hour = at(0), .app = safari, .ip = a, .flows = kMany, .in = 1});
  hourly({.hour = at(1), .app = tool, .ip = a, .flows = kMany, .in = 2});
  hourly({.hour = at(0), .app = safari, .ip = a, .port = 53, .in = 5});
  hourly({.hour = at(1), .app = safari, .ip = a, .port = 5353, .in = 6});
  hourly({.hour = at(2), .app = tool, .ip = b, .in = 7});
  hourly({.hour = at(0), .app = safari, .ip = a, .host = www, .in = 8});
  auto in_sql = Reader::open(db_.path());
  ASSERT_TRUE(in_sql);
  // This reader groups in SQL and gives the expected report; reader() keeps its default setting.
  in_sql->group_in_memory(false);

  struct Case {
    std::uint64_t buckets;
    U flows_of_a;
  };
  // Rows of hours 0 and 1 each reach the top by themselves, and in one bucket their sum stops
  // there too. In hour 2 only the other address has a row, hence the 0.
  const Case cases[] = {
      {1, {kTop}},
      {3, {kTop, kTop, 0}},
  };
  for (const Case& c : cases) {
    auto want = in_sql->report(Filter::all(), ts(at(0)), ts(at(3)), c.buckets);
    ASSERT_TRUE(want) << want.error().message;
    auto got = reader().report(Filter::all(), ts(at(0)), ts(at(3)), c.buckets);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->groups.size(), want->groups.size()) << c.buckets;
    // Compared by index, so the order of the groups has to agree as well.
    for (std::size_t i = 0; i < want->groups.size(); ++i) {
      const DestinationGroup &g = got->groups[i], &w = want->groups[i];
      EXPECT_EQ(g.place, w.place) << c.buckets << " " << w.place.text;
      EXPECT_EQ(g.scope, w.scope) << c.buckets << " " << w.place.text;
      EXPECT_EQ(g.flows_by_bucket, w.flows_by_bucket) << c.buckets << " " << w.place.text;
      EXPECT_EQ(g.bytes_in_by_bucket, w.bytes_in_by_bucket) << c.buckets << " " << w.place.text;
      EXPECT_EQ(g.last_started, w.last_started) << c.buckets << " " << w.place.text;
      EXPECT_EQ(g.apps, w.apps) << c.buckets << " " << w.place.text;
    }
    EXPECT_EQ(got->scope_bytes_in, want->scope_bytes_in) << c.buckets;
    // Agreement alone would also hold if both readers were wrong in the same way, so the counts of
    // `a` are checked against fixed numbers too.
    const auto of_a = std::ranges::find_if(got->groups, [&](const DestinationGroup& g) {
      return g.scope == Scope::Internet && g.place == Place::address(addr("93.184.216.34"));
    });
    ASSERT_NE(of_a, got->groups.end()) << c.buckets;
    EXPECT_EQ(U(of_a->flows_by_bucket.begin(), of_a->flows_by_bucket.end()), c.flows_of_a);
  }
}

TEST_F(ReportTest, DatabaseErrorsEndTheReport) {
  flow_with_bytes({.app = safari, .ip = ip("10.0.0.5"), .started = at(0.5)}, 20, 0);
  sql("DROP TABLE local_devices");
  auto r = reader().report(Filter::all(), ts(at(0)), ts(at(1)), 1);
  ASSERT_FALSE(r);
  // SQLite's own message comes through to the caller, in place of a report that lacks its devices.
  EXPECT_EQ(r.error().message, "no such table: local_devices");
}

}  // namespace
}  // namespace sorvanel_core::query
