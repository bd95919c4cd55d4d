// The connection sections' texts and bars: port services, service labels,
// the ports' share bars and the names of recent flows' destinations.
#include <gtest/gtest.h>

#include "ui/views/connections.h"

namespace Sorvanel {
namespace {

using sorvanel_core::query::PortUse;
using sorvanel_core::rules::types::Protocol;
using views::connections::port_service;
using views::connections::service_label;

// Each case goes through both functions. port_service is given the port alone, so 443 is HTTPS
// whatever the protocol, while service_label also sees the protocol and tells UDP on 443 apart as
// HTTP/3 (QUIC).
TEST(Connections, PortServicesAndServiceLabels) {
  struct Case {
    Protocol protocol;
    std::optional<std::uint16_t> port;
    std::string_view service;  // in "Ports"
    bool described;
    std::string label;         // in "Recent connections"
  };
  // A port without a known service has an empty name, and its label falls back to protocol and
  // number, such as TCP 1234. Without a port the label is the protocol number, IP 47.
  const Case cases[] = {
      {Protocol::tcp(), 443, "HTTPS", true, "HTTPS"},
      {Protocol::udp(), 443, "HTTPS", true, "HTTP/3 (QUIC)"},
      {Protocol{47}, 443, "HTTPS", true, "HTTPS"},
      {Protocol{47}, std::nullopt, "No port", false, "IP 47"},
      {Protocol::tcp(), 1234, "", false, "TCP 1234"},
      {Protocol::udp(), 5000, "", false, "UDP 5000"},
      {Protocol::tcp(), 587, "SMTP", true, "SMTP"},
      {Protocol::udp(), 5353, "mDNS", true, "mDNS"},
      {Protocol::tcp(), 8443, "HTTPS alt", true, "HTTPS alt"},
  };
  for (const Case& c : cases) {
    const auto service = port_service(c.port);
    EXPECT_EQ(service.name, c.service) << c.label;
    // "No port" is a name without a description, so the two are checked apart.
    EXPECT_EQ(!service.description.empty(), c.described) << c.label;
    EXPECT_EQ(service_label(c.protocol, c.port), c.label);
  }
}

TEST(Connections, PortBarsScaleByBytesElseByFlows) {
  using views::connections::port_shares;
  // With no bytes anywhere, a bar is the flow count over the largest one: 4/4, 1/4 and 0/4.
  const std::vector<PortUse> by_flows = {{443, 4, 0, 0}, {80, 1, 0, 0}, {std::nullopt, 0, 0, 0}};
  EXPECT_EQ(port_shares(by_flows), (std::vector<double>{1.0, 0.25, 0.0}));
  // One port with bytes switches every bar to bytes.
  const std::vector<PortUse> by_bytes = {{443, 9, 0, 0}, {80, 1, 30, 10}};
  // Port 80 has 30 + 10 = 40 bytes and fills its bar; 443 gets 0 in spite of its 9 flows.
  EXPECT_EQ(port_shares(by_bytes), (std::vector<double>{0.0, 1.0}));
  EXPECT_TRUE(port_shares({}).empty());
}

TEST(Connections, PeerTexts) {
  using views::connections::peer_text;
  EXPECT_EQ(peer_text(std::string("printer.local")), "printer.local");
  EXPECT_EQ(peer_text(*sorvanel_core::net::IpAddr::parse("2001:db8::1")), "2001:db8::1");
  EXPECT_EQ(peer_text(std::monostate{}), "Unknown");
}

}  // namespace
}  // namespace Sorvanel
