/*
 * Checks the readers of `arp`, `ndp` and `route` text, and the merge of device sightings, against
 * fixed inputs and whole expected results. The single-line parsers come first, then the table
 * built from many lines, then the gateway lookups, so a broken line rule shows up in the small
 * tests before the larger ones. The merge cases build their input with a helper and share one
 * extra neighbour. No state is kept between tests.
 */
#include "agent/local/neighbours.h"

#include <gtest/gtest.h>

namespace sorvanel_agent::local {
namespace {

// Dereferences the parse result unchecked, so the text has to be a valid address literal.
IpAddr ip(const char* text) { return *IpAddr::parse(text); }

// A group may carry leading zeros as long as its value fits a byte: "000a" gives 0x0a, while "100"
// is 256 and is refused. An empty group, a trailing colon, and five or seven groups are refused as
// well.
TEST(ParseMac, AcceptsSixHexGroupsOnly) {
  const struct {
    const char* text;
    std::optional<Mac> mac;
  } cases[] = {
      {"0:1a:2b:3c:4d:5e", Mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"00:1A:2B:3C:4D:FF", Mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff}},
      {"000a:1:2:3:4:5", Mac{0x0a, 1, 2, 3, 4, 5}},
      {"0:1:2:3:4", std::nullopt},
      {"0:1:2:3:4:5:6", std::nullopt},
      {"0:1:2:3:4:5:", std::nullopt},
      {"0:1::3:4:5", std::nullopt},
      {"0:1:2:3:4:100", std::nullopt},
      {"0:1:2:3:4:g", std::nullopt},
      {"(incomplete)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mac(c.text), c.mac) << c.text;
}

TEST(NeighbourLines, ArpAndNdpForms) {
  using Entry = std::optional<std::pair<IpAddr, Mac>>;
  const Mac mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(parse_arp_line("? (192.168.1.4) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]"),
            Entry(std::pair{ip("192.168.1.4"), mac}));
  // A neighbour without a resolved MAC gives no entry at all, rather than an entry with an empty
  // MAC.
  EXPECT_EQ(parse_arp_line("? (192.168.1.9) at (incomplete) on en0 ifscope [ethernet]"), Entry());
  // Here the MAC is good but "192.168.1" is no full address, so the whole line is dropped.
  EXPECT_EQ(parse_arp_line("router (192.168.1) at 0:1a:2b:3c:4d:5e on en0"), Entry());
  // The zone suffix "%en0" is cut off: the result equals plain fe80::1.
  EXPECT_EQ(parse_ndp_line("fe80::1%en0 0:1a:2b:3c:4d:5e en0 23h59m58s S R"),
            Entry(std::pair{ip("fe80::1"), mac}));
  EXPECT_EQ(parse_ndp_line("Neighbor Linklayer Address Netif Expire St Flgs"), Entry());
  EXPECT_EQ(parse_ndp_line("fe80::9%en0 (incomplete) en0 expired N"), Entry());
}

TEST(NeighbourMacs, SkipsMulticastAndGroupMacsAndTakesTheLaterLine) {
  const std::string arp =
      "? (192.168.1.4) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]\r\n"
      "? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]\n"
      "? (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]\n"
      "? (239.255.255.250) at 0:0:5e:7f:ff:fa on en0 ifscope permanent [ethernet]\n"
      "? (192.168.1.7) at (incomplete) on en0 ifscope [ethernet]\n"
      "? (192.168.1.4) at 0:1a:2b:3c:4d:99 on en0 ifscope [ethernet]\n";
  const std::string ndp =
      "Neighbor                     Linklayer Address  Netif Expire    St Flgs Prbs\n"
      "fe80::1%en0                  0:1a:2b:3c:4d:1    en0 23h59m58s S  R\n"
      "ff02::fb%en0                 0:1a:2b:3c:4d:2    en0 permanent R\n";
  const auto table = neighbour_macs(arp, ndp);
  const std::map<IpAddr, Mac> expected{
      {ip("192.168.1.4"), Mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x99}},
      {ip("fe80::1"), Mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x01}},
  };
  EXPECT_EQ(table, expected);
}

TEST(Gateway, AddressAndMacFromRouteAndArp) {
  // The value is found behind leading blanks and comes back without the trailing space; the line
  // before it ends in CRLF.
  EXPECT_EQ(gateway_address("   route to: default\ndestination: default\r\n    gateway: 192.168.1.1 \n"
                            "  interface: en0\n"),
            "192.168.1.1");
  EXPECT_EQ(gateway_address("route: writing to routing socket: not in table\n"), std::nullopt);
  EXPECT_EQ(gateway_mac("? (192.168.1.1) at 0:11:22:33:44:55 on en0 ifscope [ethernet]\n"),
            (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(gateway_mac("? (192.168.1.1) at (incomplete) on en0 ifscope [ethernet]\n"), std::nullopt);
  EXPECT_EQ(gateway_mac("192.168.1.1 (192.168.1.1) -- no entry\n"), std::nullopt);
}

Observation sighting(const char* address, std::optional<std::string> hostname, std::optional<std::string> instance,
                     std::vector<std::string> services) {
  Observation o;
  o.addr = ip(address);
  o.source = "mdns";
  o.hostname = std::move(hostname);
  o.instance = std::move(instance);
  o.services = std::move(services);
  return o;
}

// In these cases a sighting with a hostname beats one with only an instance, which beats one with
// neither. Services are joined whichever sighting wins, without duplicates: two "_raop._tcp" and
// one "_airplay._tcp" give two entries.
TEST(MergeByAddress, BestRankWinsAndServicesJoinSorted) {
  const struct {
    const char* name;
    std::vector<Observation> in;
    std::optional<std::string> hostname, instance;
    std::vector<std::string> services;
  } cases[] = {
      {"one device, two services",
       {sighting("10.0.0.5", "speaker.local.", "Den", {"_raop._tcp"}),
        sighting("10.0.0.5", "speaker.local.", "Den", {"_airplay._tcp"}),
        sighting("10.0.0.5", "speaker.local.", "Den", {"_raop._tcp"})},
       "speaker.local.", "Den", {"_airplay._tcp", "_raop._tcp"}},
      {"a later better name replaces the fields",
       {sighting("10.0.0.5", std::nullopt, "Den", {"_raop._tcp"}),
        sighting("10.0.0.5", "speaker.local.", "Kitchen", {"_airplay._tcp"})},
       "speaker.local.", "Kitchen", {"_airplay._tcp", "_raop._tcp"}},
      {"an equal rank keeps the first",
       {sighting("10.0.0.5", std::nullopt, "Den", {"_raop._tcp"}),
        sighting("10.0.0.5", std::nullopt, "Kitchen", {"_airplay._tcp"})},
       std::nullopt, "Den", {"_airplay._tcp", "_raop._tcp"}},
      {"a nameless neighbour never replaces",
       {sighting("10.0.0.5", std::nullopt, "Den", {"_raop._tcp"}),
        sighting("10.0.0.5", std::nullopt, std::nullopt, {})},
       std::nullopt, "Den", {"_raop._tcp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Observation> in = c.in;
    in.push_back(sighting("10.0.0.6", std::nullopt, std::nullopt, {}));
    const auto merged = merge_by_address(in);
    // Must stop the test on failure, since both elements are indexed below.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].addr, ip("10.0.0.5"));
    EXPECT_EQ(merged[0].hostname, c.hostname);
    EXPECT_EQ(merged[0].instance, c.instance);
    EXPECT_EQ(merged[0].services, c.services);
    EXPECT_EQ(merged[1].addr, ip("10.0.0.6"));
  }
}

}  // namespace
}  // namespace sorvanel_agent::local
