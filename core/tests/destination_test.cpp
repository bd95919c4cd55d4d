#include "core/destination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/store_fixture.h"

namespace sorvanel_core::destination {
namespace {

using namespace sorvanel_core::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using RecordDestination = StoreTest;

struct Case {
  const char* what;
  FlowSpec flow;
  // "scope|kind|value", or empty for no row.
  std::string row;
};

TEST_F(RecordDestination, ClassifiesEachNewFlow) {
  const Case cases[] = {
      {"private address", flow(1).remote("10.1.2.3"), "local|ip|10.1.2.3"},
      {"private broadcast", flow(1).remote("192.168.1.255"), ""},
      {"registrable domain of the host", flow(1).host("www.news.example.co.uk"),
       "internet|name|example.co.uk"},
      {"bare address", flow(1), "internet|ip|93.184.216.34"},
      {"name without an address", flow(1).remote(std::nullopt).host("api.example.com"),
       "unknown|name|example.com"},
      {"neither name nor address", flow(1).remote(std::nullopt), "unknown|unknown|"},
      {"DNS", flow(1).port(53), ""},
      {"DNS over TLS", flow(1).port(853), ""},
      {"mDNS port", flow(1).port(5353).remote("10.0.0.9"), ""},
      {"multicast", flow(1).remote("224.0.0.251"), ""},
      {"broadcast", flow(1).remote("255.255.255.255"), ""},
      {"public resolver", flow(1).host("dns.google"), ""},
      {"own IPv6 network", flow(1).remote("2001:db8:0:1::7"), "local|ip|2001:db8:0:1::7"},
      {"other IPv6 network", flow(1).remote("2001:db8:0:2::7"), "internet|ip|2001:db8:0:2::7"},
  };
  exec("INSERT INTO local_networks VALUES (x'20010db800000001', 1)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM destinations");
    write({flow_new(c.flow)});
    const auto found = rows("SELECT scope, kind, value FROM destinations");
    if (c.row.empty()) {
      EXPECT_THAT(found, IsEmpty());
    } else {
      EXPECT_THAT(found, ElementsAre(c.row));
    }
  }
}

// Flows to one name from different addresses and ports count for the rows
// those give, however often the name was classified before.
TEST_F(RecordDestination, OneNameClassifiedByItsAddressAndPortEachTime) {
  const Case cases[] = {
      {"public address", flow(1), "internet|name|example.com"},
      {"private address", flow(1).remote("10.1.2.3"), "local|name|example.com"},
      {"no address", flow(1).remote(std::nullopt), "unknown|name|example.com"},
      {"own IPv6 network", flow(1).remote("2001:db8:0:1::7"), "local|name|example.com"},
      {"DNS port", flow(1).port(53), ""},
      {"mDNS port", flow(1).port(5353), ""},
      {"multicast", flow(1).remote("224.0.0.251"), ""},
      {"public address again", flow(1), "internet|name|example.com"},
  };
  exec("INSERT INTO local_networks VALUES (x'20010db800000001', 1)");
  // The second round finds every placing of the name seen before.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round == 0 ? "" : ", seen before"));
      exec("DELETE FROM destinations");
      write({flow_new(FlowSpec(c.flow).host("api.example.com"))});
      const auto found = rows("SELECT scope, kind, value FROM destinations");
      if (c.row.empty()) {
        EXPECT_THAT(found, IsEmpty());
      } else {
        EXPECT_THAT(found, ElementsAre(c.row));
      }
    }
  }
}

TEST_F(RecordDestination, NamesAddressesAfterTheLocalDeviceThatHeldThem) {
  const std::int64_t day = 86'400'000;
  const std::int64_t hour = kHourMs;
  auto ms = [](std::int64_t v) { return std::to_string(v); };
  // 10.0.0.20 was "Old Speaker" three to two days ago, "Den Speaker" from
  // ten hours to one hour ago and "Kitchen Speaker" from kT0 on; "Nameless
  // TV" at 10.0.0.21 has no hosts row.
  exec("INSERT INTO ips (id, addr) VALUES (50, x'0a000014'), (51, x'0a000015')");
  exec("INSERT INTO hosts (name) VALUES ('Kitchen Speaker'), ('Den Speaker'), ('Old Speaker')");
  exec(
      "INSERT INTO local_devices (network, ip_id, source, display_name, first_seen_ms, "
      "last_seen_ms) VALUES "
      "(x'00', 50, 'mdns', 'Old Speaker', " +
      ms(kT0 - 3 * day) + ", " + ms(kT0 - 2 * day) +
      "), "
      "(x'00', 50, 'mdns', 'Den Speaker', " +
      ms(kT0 - 10 * hour) + ", " + ms(kT0 - hour) +
      "), "
      "(x'00', 50, 'mdns', 'Kitchen Speaker', " +
      ms(kT0) + ", " + ms(kT0 + 600'000) +
      "), "
      "(x'00', 51, 'mdns', 'Nameless TV', " +
      ms(kT0) + ", " + ms(kT0) + ")");
  write({
      // A day before a first sighting and an hour after a last still count.
      flow_new(flow(1).remote("10.0.0.20").at(kT0 - 10 * hour - day)),
      flow_new(flow(2).remote("10.0.0.20").at(kT0 - 2 * day + hour)),
      flow_new(flow(3).remote("10.0.0.20").at(kT0 + 600'000 + hour + 1)),
      flow_new(flow(4).remote("10.0.0.21")),
      flow_new(flow(5).remote("10.0.0.20").at(kT0 + 1000)),
      nameless(5, kT0 + 2000),
      // Both the den and the kitchen speaker held the address around this
      // start: the one seen before it wins over the closer one seen after.
      flow_new(flow(6).remote("10.0.0.20").at(kT0 - hour / 2)),
  });
  EXPECT_THAT(rows("SELECT scope, kind, value FROM destinations ORDER BY value"),
              ElementsAre("local|ip|10.0.0.20", "local|ip|10.0.0.21", "local|name|Den Speaker",
                          "local|name|Kitchen Speaker", "local|name|Old Speaker"));
  // Flow 5 counted for the kitchen speaker until it turned out ambiguous,
  // then for its address.
  EXPECT_THAT(
      rows("SELECT value, first_seen_ms - " + ms(kT0) +
           " FROM destinations "
           "WHERE value IN ('Kitchen Speaker', 'Den Speaker', '10.0.0.20') ORDER BY value"),
      ElementsAre("10.0.0.20|1000", "Den Speaker|" + ms(-10 * hour - day), "Kitchen Speaker|1000"));
}

TEST_F(RecordDestination, RowsOnlyWiden) {
  write({flow_new(flow(1).at(kT0 + 1000))});
  const std::int64_t flow_id = 1;
  auto& conn = store().conn;
  const networks::LocalNetworks none;
  ASSERT_TRUE(record_destination(conn, none, flow_id, event::Timestamp{kT0 + 9000}));
  ASSERT_TRUE(record_destination(conn, none, flow_id, event::Timestamp{kT0 + 5000}));
  ASSERT_TRUE(record_destination(conn, none, flow_id, std::nullopt));
  write({flow_new(flow(2).at(kT0))});
  EXPECT_THAT(rows("SELECT first_seen_ms - " + std::to_string(kT0) + ", last_seen_ms - " +
                   std::to_string(kT0) + " FROM destinations"),
              ElementsAre("0|9000"));
  // An unknown flow writes nothing and is no error.
  ASSERT_TRUE(record_destination(conn, none, 99, std::nullopt));
  EXPECT_EQ(count("destinations"), 1);
}

}  // namespace
}  // namespace sorvanel_core::destination

namespace sorvanel_core::destination {
namespace {

using namespace sorvanel_core::testing;
using ::testing::ElementsAre;

using RecordDestinationAcrossBatches = StoreTest;

TEST_F(RecordDestinationAcrossBatches, FollowsRenamesAndNewLocalNetworks) {
  write({flow_new(flow(1).host("a.example.com")),
         flow_new(flow(2).host("v6.example.net").remote("2001:db8:0:1::7"))});
  write({stats(1, kT0 + 5000, 10, 10), stats(2, kT0 + 5000, 10, 10)});
  // Flow 1 gets another name; flow 2's network turns out to be the machine's own.
  write({named(1, kT0 + 6000, "b.example.org")});
  exec("INSERT INTO local_networks VALUES (x'20010db800000001', 1)");
  write({stats(1, kT0 + 9000, 20, 20), stats(2, kT0 + 9000, 20, 20)});
  EXPECT_THAT(rows("SELECT scope, value, first_seen_ms - " + std::to_string(kT0) +
                   ", last_seen_ms - " + std::to_string(kT0) +
                   " FROM destinations ORDER BY value, scope"),
              ElementsAre("internet|example.com|0|5000", "internet|example.net|0|5000",
                          "local|example.net|0|9000", "internet|example.org|0|9000"));
}

// A device that turns up between two batches names the unnamed flows of
// its address from the next batch on.
TEST_F(RecordDestinationAcrossBatches, ADeviceSeenSinceTheLastBatchNamesItsAddress) {
  auto ms = [](std::int64_t v) { return std::to_string(v); };
  write({flow_new(flow(1).remote("10.0.0.30")), stats(1, kT0 + 1000, 10, 10)});
  exec("INSERT INTO hosts (name) VALUES ('Hall TV')");
  exec(
      "INSERT INTO local_devices (network, ip_id, source, display_name, first_seen_ms, last_seen_ms) "
      "SELECT x'00', id, 'mdns', 'Hall TV', " +
      ms(kT0 - kHourMs) + ", " + ms(kT0 + kHourMs) + " FROM ips WHERE addr = x'0a00001e'");
  write({stats(1, kT0 + 2000, 20, 20)});
  EXPECT_THAT(rows("SELECT scope, kind, value, first_seen_ms - " + ms(kT0) + ", last_seen_ms - " + ms(kT0) +
                   " FROM destinations ORDER BY value"),
              ElementsAre("local|ip|10.0.0.30|0|1000", "local|name|Hall TV|0|2000"));
}

// Within one batch a flow's sightings count for the row its name and the
// database give at each of them, as across batches.
TEST_F(RecordDestinationAcrossBatches, SightingsInOneBatchCountForTheRowAtTheirTime) {
  auto ms = [](std::int64_t v) { return std::to_string(v); };
  // "Den Speaker" held 10.0.0.20 but is no hosts row until flow 3 names one.
  exec("INSERT INTO ips (id, addr) VALUES (50, x'0a000014')");
  exec(
      "INSERT INTO local_devices (network, ip_id, source, display_name, first_seen_ms, "
      "last_seen_ms) VALUES (x'00', 50, 'mdns', 'Den Speaker', " +
      ms(kT0 - kHourMs) + ", " + ms(kT0 + kHourMs) + ")");
  write({flow_new(flow(1)), stats(1, kT0 + 3000, 10, 10), named(1, kT0 + 4000, "a.example.com"),
         closed(1, kT0 + 8000, 20, 20),
         flow_new(flow(2).remote("10.0.0.20")), stats(2, kT0 + 2000, 10, 10),
         flow_new(flow(3).host("Den Speaker").at(kT0 + 3000)), stats(2, kT0 + 5000, 20, 20)});
  EXPECT_THAT(rows("SELECT scope, kind, value, first_seen_ms - " + ms(kT0) + ", last_seen_ms - " +
                   ms(kT0) +
                   " FROM destinations WHERE value IN ('93.184.216.34', 'example.com', "
                   "'10.0.0.20') OR scope = 'local' ORDER BY value"),
              ElementsAre("local|ip|10.0.0.20|0|2000", "internet|ip|93.184.216.34|0|3000",
                          "local|name|Den Speaker|0|5000", "internet|name|example.com|0|8000"));
}

// The writer keeps what it wrote of each flow's row and counts the flow
// for the row its later names give, in the batch of its start and after,
// as reading the row back would.
TEST(RecordDestinationOfKnownFlows, LaterNamesCountAsTheRowHoldsThem) {
  struct Sequence {
    const char* what;
    std::vector<std::vector<event::Event>> batches;
    std::vector<std::string> rows;
  };
  const std::string addr = "93.184.216.34";
  const std::vector<event::Event> ambiguous_then_named = {
      flow_new(flow(1).host("a.example.com")), nameless(1, kT0 + 1000), named(1, kT0 + 1500, "c.example.net"),
      stats(1, kT0 + 2000, 10, 10)};
  const Sequence cases[] = {
      {"named in the batch of its start",
       {{flow_new(flow(1)), named(1, kT0 + 1000, "a.example.com"), stats(1, kT0 + 2000, 10, 10)}},
       {"internet|ip|" + addr + "|0|0", "internet|name|example.com|0|2000"}},
      {"named in a later batch",
       {{flow_new(flow(1))}, {named(1, kT0 + 1000, "a.example.com"), stats(1, kT0 + 2000, 10, 10)}},
       {"internet|ip|" + addr + "|0|0", "internet|name|example.com|0|2000"}},
      {"named by a DNS answer in the batch of its start",
       {{flow_new(flow(1)), dns(kT0 + 1000, {answer("b.example.org", addr)}), stats(1, kT0 + 2000, 10, 10)}},
       {"internet|ip|" + addr + "|0|0", "internet|name|example.org|0|2000"}},
      {"named by a DNS answer in a later batch",
       {{flow_new(flow(1))},
        {dns(kT0 + 1000, {answer("b.example.org", addr)})},
        {stats(1, kT0 + 2000, 10, 10)}},
       {"internet|ip|" + addr + "|0|0", "internet|name|example.org|0|2000"}},
      // An ambiguous flow keeps no name, not even one that comes later.
      {"ambiguous, then a name, in one batch",
       {ambiguous_then_named},
       {"internet|ip|" + addr + "|0|2000", "internet|name|example.com|0|0"}},
      {"ambiguous, then a name, over batches",
       {{ambiguous_then_named[0]},
        {ambiguous_then_named[1]},
        {ambiguous_then_named[2]},
        {ambiguous_then_named[3]}},
       {"internet|ip|" + addr + "|0|2000", "internet|name|example.com|0|0"}},
      {"named twice",
       {{flow_new(flow(1).host("a.example.com"))},
        {named(1, kT0 + 1000, "d.example.net"), stats(1, kT0 + 2000, 10, 10)}},
       {"internet|name|example.com|0|0", "internet|name|example.net|0|2000"}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto store = store::db::Store::open(dir / "sorvanel.db");
    ASSERT_TRUE(store) << store.error().message;
    for (const auto& batch : c.batches) {
      auto written = store->write(batch);
      ASSERT_TRUE(written) << written.error().message;
    }
    auto stmt = store->conn.prepare("SELECT scope, kind, value, first_seen_ms - " + std::to_string(kT0) +
                                    ", last_seen_ms - " + std::to_string(kT0) +
                                    " FROM destinations ORDER BY kind, value");
    ASSERT_TRUE(stmt);
    EXPECT_EQ(text_rows(*stmt), c.rows);
  }
}

}  // namespace
}  // namespace sorvanel_core::destination
