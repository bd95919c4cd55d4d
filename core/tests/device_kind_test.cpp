/*
 * Checks which kind detect() picks from a device's metadata, above all when clues disagree. A
 * table feeds it hand-built metadata, and where clues conflict the expected kind shows which one
 * wins. The other tests cover printing a MAC, filling one sighting's gaps from another, reading a
 * TXT value and finding a vendor by address.
 */
#include "core/device_kind.h"
#include "core/oui.h"

#include <gtest/gtest.h>

namespace sorvanel_core::device_kind {
namespace {

using K = DeviceKind;

struct Case {
  const char* what;
  DeviceMeta meta;
  std::optional<K> want;
};

DeviceMeta named(const char* host) {
  DeviceMeta m;
  m.hostname = host;
  return m;
}

// services is a comma-separated list and txt the text of a JSON object. All four arguments share
// one type, so two swapped ones still compile.
DeviceMeta with(std::optional<std::string> model, std::optional<std::string> services,
                std::optional<std::string> txt, std::optional<std::string> host = std::nullopt) {
  DeviceMeta m;
  m.model = std::move(model);
  m.services = std::move(services);
  m.txt = std::move(txt);
  m.hostname = std::move(host);
  return m;
}

TEST(DeviceKind, DetectInRuleOrder) {
  // A MAC equal to the network's outranks the model; the copy without a network falls back to that
  // model and gives MediaPlayer.
  DeviceMeta gateway = with("AppleTV14,1", std::nullopt, std::nullopt);
  gateway.mac = Mac{1, 2, 3, 4, 5, 6};
  gateway.network = Mac{1, 2, 3, 4, 5, 6};
  DeviceMeta no_gateway = gateway;
  no_gateway.network.reset();
  // A first octet of 2 has the locally administered bit set, so the address names no vendor.
  DeviceMeta local_mac;
  local_mac.mac = Mac{2, 0, 0, 0, 0, 1};
  DeviceMeta sonos_mac;
  sonos_mac.mac = Mac{0x00, 0x0e, 0x58, 1, 2, 3};  // registered to Sonos

  // Rows that differ in one field show what decides: with the same ca of 4101, "Chromecast" gives
  // MediaPlayer and "Google Nest Mini" gives Speaker, so md settles it.
  const Case cases[] = {
      {"gateway", gateway, K::Router},
      {"no gateway known", no_gateway, K::MediaPlayer},
      {"Samsung TV model", with("UN55TU7000", std::nullopt, std::nullopt), K::Tv},
      {"# needs a digit", with("UNX", std::nullopt, std::nullopt), std::nullopt},
      {"model before names", with("iPad13,4", std::nullopt, std::nullopt, "Kitchen-iPhone"), K::Tablet},
      {"cast video device", with(std::nullopt, "_googlecast._tcp", R"({"ca":"4101","md":"Chromecast"})"),
       K::MediaPlayer},
      {"cast speaker by name", with(std::nullopt, "_googlecast._tcp", R"({"ca":"4101","md":"Google Nest Mini"})"),
       K::Speaker},
      {"cast audio bit", with(std::nullopt, "_googlecast._tcp", R"({"ca":"4","md":"Speaker Group"})"),
       K::Speaker},
      {"cast TV", with(std::nullopt, "_googlecast._tcp", R"({"ca":"+1","md":"Bravia"})"), K::Tv},
      {"cast google tv whatever the bits", with(std::nullopt, "_googlecast._tcp", R"({"ca":"0","md":"Google TV Streamer"})"),
       K::MediaPlayer},
      {"unreadable cast number falls through",
       with(std::nullopt, "_googlecast._tcp,_ipp._tcp", R"({"ca":"abc"})"), K::Printer},
      {"homekit bulb", with(std::nullopt, "_hap._tcp", R"({"ci":"5"})"), K::SmartHome},
      {"homekit without category", with(std::nullopt, "_hap._udp", std::nullopt), K::SmartHome},
      {"homekit TV", with(std::nullopt, "_hap._tcp", R"({"ci":"31"})"), K::Tv},
      {"homekit ends detection", with(std::nullopt, "_hap._tcp", "not json", "printer"), K::SmartHome},
      {"AirPlay audio only", with(std::nullopt, "_raop._tcp", std::nullopt), K::Speaker},
      {"AirPlay with video: no clue", with(std::nullopt, "_raop._tcp,_airplay._tcp", std::nullopt),
       std::nullopt},
      {"a service name compared before its first dot",
       with(std::nullopt, "_ippx._tcp,_workstation", std::nullopt), K::Desktop},
      {"ps5 prefix", named("PS5-123.local."), K::GameConsole},
      {"ps5 not at the start", named("MyPS5"), std::nullopt},
      {"contains pattern", named("living-room-sonos.local"), K::Speaker},
      {"row order: console before phone", named("xbox-iphone"), K::GameConsole},
      {"nothing at all, local MAC", local_mac, std::nullopt},
      {"vendor by OUI", sonos_mac, K::Speaker},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.meta), c.want) << c.what;
}

// The bytes are decimal: 26 is 0x1A and prints as 1A. fill_from() takes only what the newer side
// lacks, so the host name stays and the model comes over. The JSON number 7 is not a string and
// reads as no value.
TEST(DeviceKind, FormatAndFill) {
  EXPECT_EQ(format_mac(Mac{0, 26, 43, 60, 77, 94}), "00:1A:2B:3C:4D:5E");
  DeviceMeta newer = named("a.local.");
  DeviceMeta older = with("Macmini9,1", std::nullopt, std::nullopt, "b.local.");
  newer.fill_from(older);
  EXPECT_EQ(newer.hostname, "a.local.");
  EXPECT_EQ(newer.model, "Macmini9,1");
  DeviceMeta m = with(std::nullopt, std::nullopt, R"({"md":7,"ca":"1"})");
  EXPECT_FALSE(m.txt_value("md"));
  EXPECT_EQ(m.txt_value("ca"), "1");
}

TEST(Oui, RegistryFromCsv) {
  EXPECT_GT(oui::registry().size(), 10'000u);
  EXPECT_EQ(oui::registry().organisation("F4:BD:9E:00:00:00"), "Cisco Systems, Inc");
  EXPECT_FALSE(oui::registry().organisation("nonsense"));
}

}  // namespace
}  // namespace sorvanel_core::device_kind
