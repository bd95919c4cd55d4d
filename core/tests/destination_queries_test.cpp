/*
 * Tests the queries that answer where programs send their traffic: map points, top domains, ports,
 * counts of places and recent flows. Each test fills a temporary traffic database with rows and
 * compares the whole result, so both content and order matter. Time before the watermark is read
 * from hourly sums and later time from raw flows, and several tests mix the two. Programs are
 * grouped by bundle or path, hosts by domain without regard to letter case. Tests name times in
 * hours through at() and turn them into timestamps with ts().
 */
#include "core/query/destination_queries.h"

#include <gtest/gtest.h>

#include "core/tests/traffic_db.h"

namespace sorvanel_core::query {
namespace {

using report::MapTraffic;
using report::Place;
using testing::addr;
using testing::at;
using testing::ts;

class DestinationQueriesTest : public testing::TrafficDb {
 protected:
  // A fatal failure in the base SetUp would only return from that function, so it is checked here
  // to keep the inserts from running on a database that failed to open.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TrafficDb::SetUp());
    safari = app("/Applications/Safari.app/Contents/MacOS/Safari");
    tool = app("/usr/bin/tool");
    www = host("www.example.com", "example.com");
    web = ip("93.184.216.34");
  }
  // Row ids from the inserts in SetUp, used as references by later rows.
  std::int64_t safari = 0, tool = 0, www = 0, web = 0;
};

TEST_F(DestinationQueriesTest, MapTrafficKeepsInternetAddressesOnly) {
  // The hour at 0 is therefore taken from the hourly row and the flows after 1 from raw rows, so
  // the sums below must join both sources.
  watermark(at(1));
  hourly({.hour = at(0), .app = safari, .ip = web, .host = www, .in = 5});
  flow_with_bytes({.app = safari, .ip = web, .host = www, .started = at(1.2)}, 100, 10);
  // The same domain in other letter cases.
  const std::int64_t spelt = host("WWW.Example.com", "Example.com");
  flow_with_bytes({.app = safari, .ip = web, .host = spelt, .started = at(1.2)}, 1, 0);
  flow_with_bytes({.app = safari, .ip = ip("93.184.216.35"), .host = www, .started = at(1.2)}, 50,
                  5);
  // Without a host the place is the address itself.
  flow_with_bytes({.app = tool, .ip = ip("203.0.113.5"), .started = at(1.3)}, 20, 0);
  // Left out: a local address, an address recorded as local, DNS and mDNS
  // traffic, traffic without an address.
  flow_with_bytes({.app = tool, .ip = ip("192.168.1.7"), .started = at(1.3)}, 900, 0);
  local_destination("ip", "198.51.100.7");
  flow_with_bytes({.app = tool, .ip = ip("198.51.100.7"), .started = at(1.3)}, 900, 0);
  flow_with_bytes({.app = tool, .ip = ip("8.8.8.8"), .port = 53, .started = at(1.3)}, 900, 0);
  flow_with_bytes({.app = tool, .ip = web, .port = 5353, .started = at(1.3)}, 900, 0);
  flow_with_bytes({.app = tool, .host = www, .started = at(1.3)}, 900, 0);

  auto map = reader().map_traffic(ts(at(0)), ts(at(2)), 2);
  ASSERT_TRUE(map) << map.error().message;
  const AppGroup browser{"/Applications/Safari.app"};
  // The first 106 is 5 from the hourly row, 100 from the raw flow and 1 from the differently spelt
  // host. The same domain appears twice because each address is its own point on the map.
  EXPECT_EQ(*map, (std::vector<MapTraffic>{
                      {browser, Place::domain("example.com"), 106, 10, addr("93.184.216.34")},
                      {browser, Place::domain("example.com"), 50, 5, addr("93.184.216.35")},
                      {{"/usr/bin/tool"}, Place::address(addr("203.0.113.5")), 20, 0,
                       addr("203.0.113.5")},
                  }));
}

TEST_F(DestinationQueriesTest, TopDomainsPerProgram) {
  // d1 gets 70 bytes, d2 60 and so on down to 10 for d7, which drops out because six names per
  // program are kept.
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "d" + std::to_string(i) + ".com";
    flow_with_bytes({.app = safari, .ip = web, .host = host(name, name), .started = at(0.1)},
                    80 - 10 * i, 0);
  }
  // The two spellings add up to 20 bytes and are listed once, in lower case, ahead of a.com with 5
  // in and 5 out. Hosts without a domain are listed by their own name.
  flow_with_bytes({.app = tool, .host = host("b.com", "b.com"), .started = at(0.1)}, 10, 0);
  flow_with_bytes({.app = tool, .host = host("B.COM", "B.COM"), .started = at(0.1)}, 10, 0);
  flow_with_bytes({.app = tool, .host = host("a.com", "a.com"), .started = at(0.1)}, 5, 5);
  flow_with_bytes({.app = tool, .host = host("printer"), .started = at(0.1)}, 5, 0);
  flow_with_bytes({.app = tool, .host = host("scanner"), .started = at(0.1)}, 1, 0);
  // Never listed: public resolvers in any letter case, DNS ports.
  flow_with_bytes({.app = tool, .host = host("dns.google", "dns.google"), .started = at(0.1)},
                  900, 0);
  // At 900 bytes each, any of these would head the list if it were not left out.
  flow_with_bytes({.app = tool, .host = host("X.DNS.GOOGLE", "dns.google"), .started = at(0.1)},
                  900, 0);
  flow_with_bytes({.app = tool, .host = host("c.com", "c.com"), .port = 853, .started = at(0.1)},
                  900, 0);

  auto top = reader().top_domains(ts(at(0)), ts(at(1)), 1);
  ASSERT_TRUE(top) << top.error().message;
  using V = std::vector<std::string>;
  EXPECT_EQ(*top, (std::unordered_map<AppGroup, V>{
                      {{"/Applications/Safari.app"},
                       V{"d1.com", "d2.com", "d3.com", "d4.com", "d5.com", "d6.com"}},
                      {{"/usr/bin/tool"}, V{"b.com", "a.com", "printer", "scanner"}},
                  }));
}

TEST_F(DestinationQueriesTest, PortsByBytesThenConnectionsThenPort) {
  // Started before the window but moves bytes inside it: port 8080 shows 10 and 10 with 0
  // connections, since a connection counts where it starts.
  const std::int64_t early = flow({.app = safari, .port = 8080, .started = at(-1)});
  traffic(early, at(0.5), 10, 10);
  flow_with_bytes({.app = safari, .port = 443, .started = at(0.2)}, 5, 5);
  // Together with the out-of-range port below this makes the entry without a port: two
  // connections, 8 bytes in and 8 out.
  flow_with_bytes({.app = safari, .port = std::nullopt, .started = at(0.2)}, 5, 5);
  // A port out of range counts as no port, added to the traffic without one.
  flow_with_bytes({.app = safari, .port = 70000, .started = at(0.2)}, 3, 3);
  // Flows without bytes still count as connections. Two of them put 993 ahead of 22, whose number
  // is lower but which has one.
  flow({.app = safari, .port = 993, .started = at(0.3)});
  flow({.app = safari, .port = 993, .started = at(0.3)});
  flow({.app = tool, .port = 22, .started = at(0.3)});

  struct Case {
    Filter filter;
    std::uint64_t limit;
    std::vector<PortUse> want;
  };
  // A limit of 0 gives an empty list, not an unlimited one.
  const Case cases[] = {
      {Filter::all(),
       6,
       {{8080, 0, 10, 10}, {std::nullopt, 2, 8, 8}, {443, 1, 5, 5}, {993, 2, 0, 0}, {22, 1, 0, 0}}},
      {Filter::all(), 2, {{8080, 0, 10, 10}, {std::nullopt, 2, 8, 8}}},
      {Filter::all(), 0, {}},
      {Filter::of_app(AppGroup{"/usr/bin/tool"}), 6, {{22, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    auto ports = reader().ports(c.filter, ts(at(0)), ts(at(1)), 1, c.limit);
    ASSERT_TRUE(ports) << ports.error().message;
    EXPECT_EQ(*ports, c.want) << c.limit;
  }
}

TEST_F(DestinationQueriesTest, PlacesCountsDistinctDestinations) {
  // Plain DNS on port 53 and DNS on 853 go to different resolvers yet count as one place.
  const std::int64_t resolver_user = app("/usr/bin/dig");
  flow({.app = resolver_user, .ip = ip("8.8.8.8"), .port = 53, .started = at(0.1)});
  flow({.app = resolver_user, .ip = ip("1.1.1.1"), .port = 853, .started = at(0.1)});

  // One place for the domain's hosts and the device of the same domain, one
  // for the bare address, one for mDNS, one for DNS over HTTPS.
  const std::int64_t nas_ip = ip("192.168.1.20");
  host("nas.example.com", "example.com");
  device({.ip = nas_ip, .name = "nas.example.com"});
  flow({.app = safari, .ip = web, .host = www, .started = at(0.1)});
  flow({.app = safari, .ip = web, .host = host("api.example.com", "example.com"),
        .started = at(0.2)});
  flow({.app = safari, .ip = nas_ip, .started = at(0.2)});
  flow({.app = safari, .ip = ip("10.0.0.9"), .started = at(0.2)});
  flow({.app = safari, .ip = ip("224.0.0.251"), .port = 5353, .started = at(0.2)});
  flow({.app = safari, .ip = web, .host = host("dns.google", "dns.google"), .started = at(0.2)});
  // Other letter cases are the same places.
  for (const auto& [name, domain] :
       {std::pair{"WWW.EXAMPLE.COM", "EXAMPLE.COM"}, std::pair{"DNS.GOOGLE", "DNS.GOOGLE"}}) {
    flow({.app = safari, .ip = web, .host = host(name, domain), .started = at(0.2)});
  }

  auto places = reader().places(ts(at(0)), ts(at(1)), 1);
  ASSERT_TRUE(places) << places.error().message;
  // Safari has eight flows but four places; counting flows, addresses or spellings instead would
  // give another number.
  EXPECT_EQ(*places, (std::unordered_map<AppGroup, std::uint64_t>{
                         {{"/usr/bin/dig"}, 1}, {{"/Applications/Safari.app"}, 4}}));
}

TEST_F(DestinationQueriesTest, RecentFlowsNewestFirstWithTheirNames) {
  // A device first seen two hours after the flow still names it.
  const std::int64_t tv_ip = ip("192.168.1.30");
  host("tv");
  // The flow at 0.1 falls outside the device's first and last times, so this name is used although
  // the device was seen later.
  device({.ip = tv_ip, .name = "tv", .first = at(2.1), .last = at(3)});
  flow({.app = tool, .ip = tv_ip, .started = at(0.1)});
  // Of two devices, the one already seen when the flow started wins.
  const std::int64_t shared = ip("192.168.1.31");
  host("old");
  host("new");
  // First seen at 0.25, after the flow at 0.2. It is inserted before "old", so the expected name
  // cannot come from insertion order.
  device({.ip = shared, .name = "new", .first = at(0.25), .last = at(5)});
  device({.ip = shared, .name = "old", .first = at(-5), .last = at(5)});
  flow({.app = tool, .ip = shared, .started = at(0.2)});
  // An ambiguous flow shows its address.
  flow({.app = safari, .ip = web, .host = www, .started = at(0.3), .source = "ambiguous"});
  // Protocol 17 is UDP, unlike the other flows here, and it has bytes, so the expected row carries
  // a pair instead of nullopt.
  flow({.app = safari,
        .ip = web,
        .host = www,
        .port = 443,
        .started = at(0.4),
        .bytes_in = 10,
        .bytes_out = 20,
        .protocol = 17});
  flow({.app = safari, .started = at(-1)});  // before `since`
  // A flow the firewall dropped: it never reports bytes.
  const std::int64_t dropped = flow({.app = tool, .ip = web, .host = www, .started = at(0.35)});
  // The verdict is set on the stored row directly; it becomes the true at the end of the expected
  // flow.
  db_.exec("UPDATE flows SET verdict = 'deny' WHERE id = ?1", dropped);

  const AppGroup browser{"/Applications/Safari.app"}, cli{"/usr/bin/tool"};
  const rules::types::Protocol tcp = rules::types::Protocol::tcp();
  // Newest first, whatever the order of the inserts. The filtered and limited queries below pick
  // their rows from this list by index.
  const std::vector<RecentFlow> want = {
      {ts(at(0.4)), std::string("www.example.com"), "example.com", 443,
       rules::types::Protocol::udp(), std::pair<std::uint64_t, std::uint64_t>{10, 20}, browser},
      {ts(at(0.35)), std::string("www.example.com"), "example.com", 443, tcp, std::nullopt, cli, true},
      {ts(at(0.3)), addr("93.184.216.34"), std::nullopt, 443, tcp, std::nullopt, browser},
      {ts(at(0.2)), std::string("old"), std::nullopt, 443, tcp, std::nullopt, cli},
      {ts(at(0.1)), std::string("tv"), std::nullopt, 443, tcp, std::nullopt, cli},
  };
  auto recent = reader().recent_flows(Filter::all(), ts(at(0)), 15);
  ASSERT_TRUE(recent) << recent.error().message;
  EXPECT_EQ(*recent, want);
  // Comparing the result with a plain vector also fails when it holds an error, so no separate
  // check is needed.
  EXPECT_EQ(reader().recent_flows(Filter::all(), ts(at(0)), 2),
            (std::vector<RecentFlow>{want[0], want[1]}));
  EXPECT_EQ(reader().recent_flows(Filter::of_app(cli), ts(at(0)), 15),
            (std::vector<RecentFlow>{want[1], want[3], want[4]}));

  // A stored port that does not fit sixteen bits is an error here.
  flow({.app = tool, .port = 70000, .started = at(0.5)});
  // ports() counts the same value as no port, but here one such row fails the whole query. That is
  // why it is inserted after the other checks.
  EXPECT_FALSE(reader().recent_flows(Filter::all(), ts(at(0)), 15));
}

TEST_F(DestinationQueriesTest, HoursAfterTheWindowStayOut) {
  // A window that ends before the watermark: hours up to its end only.
  watermark(at(10));
  // The one row inside the window. The rest carry 1000 bytes, so a single leaked row would show at
  // once in the sums below.
  hourly({.hour = at(1), .app = safari, .ip = web, .host = www, .flows = 1, .in = 5});
  hourly({.hour = at(5), .app = safari, .ip = web, .host = www, .flows = 1, .in = 1000});
  hourly({.hour = at(5), .app = safari, .ip = web, .host = host("later.example.net", "example.net"),
          .flows = 1, .in = 1000});
  // Raw rows after the window's end stay out as well.
  flow_with_bytes(
      {.app = safari, .ip = web, .host = host("raw.example.org", "example.org"), .started = at(11)},
      1000, 0);
  // Ends at 2, well before the watermark at 10, so the answer rests on hourly rows alone.
  const auto from = ts(at(0)), to = ts(at(2));

  auto ports = reader().ports(Filter::all(), from, to, 2, 6);
  ASSERT_TRUE(ports) << ports.error().message;
  // The row at 5 has the same program, address and host, so without the end of the window this
  // would read 2 connections and 1005 bytes.
  EXPECT_EQ(*ports, (std::vector<PortUse>{{443, 1, 5, 0}}));
  auto map = reader().map_traffic(from, to, 2);
  ASSERT_TRUE(map) << map.error().message;
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ((*map)[0].bytes_in, 5u);
  auto report = reader().report(Filter::all(), from, to, 2);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(report->groups.size(), 1u);
  // Two buckets, one for each hour of the window: nothing in the first, 5 in the second.
  EXPECT_EQ(report->groups[0].bytes_in_by_bucket, (std::vector<std::uint64_t>{0, 5}));
  const AppGroup browser{"/Applications/Safari.app"};
  // example.net, from a later hour, and example.org, from a raw row, must both be absent.
  EXPECT_EQ(reader().top_domains(from, to, 2),
            (std::unordered_map<AppGroup, std::vector<std::string>>{{browser, {"example.com"}}}));
  EXPECT_EQ(reader().places(from, to, 2),
            (std::unordered_map<AppGroup, std::uint64_t>{{browser, 1}}));
}

}  // namespace
}  // namespace sorvanel_core::query
