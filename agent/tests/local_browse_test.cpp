/*
 * Checks the mDNS half of a device scan: which service types are browsed, how a resolved service
 * becomes sightings, and how long sightings are collected. Each timed test schedules events on a
 * fake browser and then calls the code under test, which waits by advancing the virtual clock the
 * browser shares. Events thus fall due without real time passing, and windows of seconds can be
 * checked exactly.
 */
#include "agent/local/browse.h"

#include <gtest/gtest.h>

#include "platform/mdns/fake_browser.h"

namespace sorvanel_agent::local {
namespace {

using namespace std::chrono_literals;
using mdns::ResolvedService;
using mdns::ScheduledEvent;
using sorvanel_core::net::IpAddr;

// Stands for the network: each sighting must carry these six bytes as its network, while its own
// mac stays empty.
constexpr Mac kGateway{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// The clock comes first because members are initialised in order of declaration and both others
// take it. The browser and the scan must share one clock, or the scan's waits would never make the
// browser's events due.
struct VirtualScan {
  std::shared_ptr<mdns::VirtualClock> clock = std::make_shared<mdns::VirtualClock>();
  mdns::FakeBrowser browser{clock};
  ScanClock scan_clock{[c = clock] { return c->now(); }, [c = clock](auto d) { c->advance(d); }};
};

// Addresses are raw bytes, four for IPv4 or sixteen for IPv6. The host is fixed, and the tests
// expect it back as the sighting's hostname.
ResolvedService service(std::string type, std::string fullname, std::vector<std::vector<std::uint8_t>> addresses,
                        std::vector<mdns::TxtEntry> txt = {}) {
  ResolvedService s{std::move(type), std::move(fullname), "speaker.local.", 7000, {}, std::move(txt)};
  for (auto& a : addresses) s.addresses.push_back({std::move(a), 4});
  return s;
}

// An answer to the meta-query: the announced type travels as the name that was found, not as the
// event's service type.
ScheduledEvent found(std::chrono::milliseconds after, std::string name) {
  return {after, mdns::ServiceFound{std::string(mdns::kServiceTypesQuery), std::move(name)}};
}

// Refused are a type already in the list, a name without its final dot or leading underscore, a
// protocol other than _tcp or _udp, and a name with no service label.
TEST(ServiceTypes, AnnouncedTypeRules) {
  std::vector<std::string> list(SERVICE_TYPES.begin(), SERVICE_TYPES.end());
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"_printer._tcp.local.", true}, {"_sleep-proxy._udp.local.", true}, {"_airplay._tcp.local.", false},
      {"_printer._tcp.local", false}, {"printer._tcp.local.", false},     {"_printer._sctp.local.", false},
      {"_tcp.local.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_announced_type(list, c.name), c.kept) << c.name;
  while (list.size() < kMaxServiceTypes) list.push_back("_t" + std::to_string(list.size()) + "._tcp.local.");
  // The same name was kept above; only the full list makes the difference now.
  EXPECT_FALSE(keep_announced_type(list, "_printer._tcp.local."));
}

// The repeated _printer is added once and _ssh not at all, so two types follow the built-in ones,
// in order of arrival. _late comes at 3.1 s, after the window has closed.
TEST(ServiceTypes, EnumerationAddsWhatArrivesWithinThreeSeconds) {
  VirtualScan scan;
  scan.browser.schedule(std::string(mdns::kServiceTypesQuery),
                        {found(100ms, "_printer._tcp.local."), found(200ms, "_ssh._tcp.local."),
                         found(300ms, "_printer._tcp.local."), found(400ms, "_matter._udp.local."),
                         found(3100ms, "_late._tcp.local.")});
  const auto before = scan.clock->now();
  const auto types = enumerate_service_types(scan.browser, scan.scan_clock);
  ASSERT_EQ(types.size(), SERVICE_TYPES.size() + 2);
  EXPECT_EQ(types[SERVICE_TYPES.size()], "_printer._tcp.local.");
  EXPECT_EQ(types[SERVICE_TYPES.size() + 1], "_matter._udp.local.");
  // The whole window is waited out, though the last type to be kept arrived at 400 ms.
  EXPECT_EQ(scan.clock->now() - before, 3s);
  EXPECT_EQ(scan.browser.stopped(), std::vector<std::string>{std::string(mdns::kServiceTypesQuery)});
}

// Sixty types arrive at once but only _type0 to _type49 fit after the built-in ones; the last ten
// are dropped.
TEST(ServiceTypes, EnumerationStopsAtSixtyFourAndSurvivesARefusedMetaQuery) {
  VirtualScan scan;
  std::vector<ScheduledEvent> many;
  for (int i = 0; i < 60; ++i) many.push_back(found(10ms, "_type" + std::to_string(i) + "._tcp.local."));
  scan.browser.schedule(std::string(mdns::kServiceTypesQuery), many);
  const auto types = enumerate_service_types(scan.browser, scan.scan_clock);
  ASSERT_EQ(types.size(), kMaxServiceTypes);
  EXPECT_EQ(types.back(), "_type49._tcp.local.");

  // A browser that refuses the meta-query costs only the extra types: the built-in list still
  // comes back.
  VirtualScan refused;
  refused.browser.refuse(std::string(mdns::kServiceTypesQuery));
  EXPECT_EQ(enumerate_service_types(refused.browser, refused.scan_clock).size(), SERVICE_TYPES.size());
}

TEST(ServiceObservations, InstanceModelAndTxt) {
  using Txt = std::vector<mdns::TxtEntry>;
  // The instance is what precedes the type in the fullname, less its trailing dots: "Den.." gives
  // "Den". A fullname equal to the type gives an empty instance, one of another type gives none. A
  // model key counts in either case and wins over the md and am after it, even without a value,
  // which makes the model empty rather than absent.
  const struct {
    const char* name;
    std::string fullname;
    Txt txt;
    std::optional<std::string> instance, model;
    // Keys keep their spelling and first position, but a repeated key takes its last value: a=1,
    // b=2, a=3 gives a=3 before b=2. A missing value or one that is not UTF-8 becomes an empty
    // string.
    std::string json;
  } cases[] = {
      {"plain", "Living Room._airplay._tcp.local.", Txt{{"model", "AppleTV6,2"}, {"md", "Other"}},
       "Living Room", "AppleTV6,2", R"({"model":"AppleTV6,2","md":"Other"})"},
      {"upper-case key", "Den._airplay._tcp.local.", Txt{{"MODEL", "Speaker"}}, "Den", "Speaker",
       R"({"MODEL":"Speaker"})"},
      {"bare model key ends the search", "Den.._airplay._tcp.local.",
       Txt{{"model", std::nullopt}, {"md", "Other"}, {"am", "Third"}}, "Den", "",
       R"({"model":"","md":"Other","am":"Third"})"},
      {"am last", "x._airplay._tcp.local.", Txt{{"am", "Third"}}, "x", "Third", R"({"am":"Third"})"},
      {"repeated key keeps its place", "x._airplay._tcp.local.", Txt{{"a", "1"}, {"b", "2"}, {"a", "3"}}, "x",
       std::nullopt, R"({"a":"3","b":"2"})"},
      {"value not UTF-8", "x._airplay._tcp.local.", Txt{{"k", "\xff"}}, "x", std::nullopt, R"({"k":""})"},
      {"fullname of another type", "Den._raop._tcp.local.", Txt{}, std::nullopt, std::nullopt, "{}"},
      {"fullname equal to the type", "_airplay._tcp.local.", Txt{}, "", std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = service_observations(
        service("_airplay._tcp.local.", c.fullname, {{192, 168, 1, 5}}, c.txt), kGateway);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].instance, c.instance);
    EXPECT_EQ(out[0].model, c.model);
    EXPECT_EQ(out[0].txt, c.json);
    EXPECT_EQ(out[0].hostname, "speaker.local.");
    EXPECT_EQ(out[0].source, "mdns");
    EXPECT_EQ(out[0].services, std::vector<std::string>{"_airplay._tcp"});
    EXPECT_EQ(out[0].network, std::vector<std::uint8_t>(kGateway.begin(), kGateway.end()));
    EXPECT_FALSE(out[0].mac);
  }
}

TEST(ServiceObservations, OneSightingPerDistinctAddress) {
  std::vector<std::uint8_t> v6(16, 0);
  v6[0] = 0xfe, v6[1] = 0x80, v6[15] = 7;
  const auto out = service_observations(
      service("_airplay._tcp.local.", "Den._airplay._tcp.local.", {{10, 0, 0, 7}, v6, {10, 0, 0, 7}}), kGateway);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].addr, *IpAddr::parse("10.0.0.7"));
  EXPECT_EQ(out[1].addr, *IpAddr::parse("fe80::7"));
  EXPECT_EQ(out[1].instance, "Den");
  EXPECT_TRUE(service_observations(service("_airplay._tcp.local.", "Den._airplay._tcp.local.", {}), kGateway)
                  .empty());
}

TEST(CollectServiceSightings, ReadsOnlyWithinTheWindowPassByPass) {
  VirtualScan scan;
  auto resolved = [](std::chrono::milliseconds after, const char* type, std::uint8_t last) {
    return ScheduledEvent{after, mdns::ServiceResolved{service(type, std::string("Den.") + type, {{10, 0, 0, last}})}};
  };
  scan.browser.schedule("_airplay._tcp.local.",
                        {resolved(150ms, "_airplay._tcp.local.", 1), resolved(8100ms, "_airplay._tcp.local.", 9)});
  // The ServiceFound event carries no address, so it must be passed over without adding a
  // sighting.
  scan.browser.schedule("_raop._tcp.local.", {resolved(100ms, "_raop._tcp.local.", 2),
                                              {300ms, mdns::ServiceFound{"_raop._tcp.local.", "x"}}});
  // A refused type gets no stream, hence two streams for three types, and does not keep the types
  // after it from being browsed.
  scan.browser.refuse("_hap._tcp.local.");
  const std::vector<std::string> types{"_airplay._tcp.local.", "_hap._tcp.local.", "_raop._tcp.local."};
  auto streams = browse_service_types(scan.browser, types);
  ASSERT_EQ(streams.size(), 2u);
  const auto out = collect_service_sightings(streams, kGateway, scan.scan_clock);
  ASSERT_EQ(out.size(), 2u);
  // The raop service resolved first, but both are read in the pass at 200 ms, in list order.
  EXPECT_EQ(out[0].addr, *IpAddr::parse("10.0.0.1"));
  EXPECT_EQ(out[1].addr, *IpAddr::parse("10.0.0.2"));
  // Stopping goes by the list of types, not by the streams, so the refused type is stopped too.
  stop_service_browsing(scan.browser, types);
  EXPECT_EQ(scan.browser.stopped(), types);
}

}  // namespace
}  // namespace sorvanel_agent::local
