// The sections under a detail page's traffic: "Info" (labelled figures),
// "Ports" (destination ports with a service name and a share bar) and
// "Recent connections" (the newest flows). Pure functions of the page's
// data; the pages lay the results out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/destination_queries.h"
#include "core/rules/types.h"

namespace Sorvanel::views::connections {

// One item of "Info".
struct Stat {
  std::string value;
  std::optional<std::string> tooltip;
  std::string_view label;

  friend bool operator==(const Stat&, const Stat&) = default;
};

struct Service {
  std::string_view name;
  std::string_view description;  // empty for none
};

// The service of a destination port: "HTTPS" with its description for 443,
// "No port" for none, an empty name for a port we do not name.
Service port_service(std::optional<std::uint16_t> port);

// "TCP", "UDP" or "IP {}" with the port: "HTTP/3 (QUIC)" for UDP 443, the
// service's name for a named port, else "TCP 5000".
std::string service_label(sorvanel_core::rules::types::Protocol protocol, std::optional<std::uint16_t> port);

// The share of each port's bar: its bytes (or its flows when no port moved
// a byte) over the largest, at least 1.
std::vector<double> port_shares(std::span<const sorvanel_core::query::PortUse> ports);

// The name of a recent flow's destination: the host, else the address,
// else "Unknown".
std::string peer_text(const sorvanel_core::query::Peer& peer);

}  // namespace Sorvanel::views::connections
