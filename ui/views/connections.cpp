/*
 * Turns ports, protocols and peers into short display texts, and port usage into bar lengths
 * between 0 and 1. The functions keep no state; `service_label` builds on `port_service` and
 * relies on its empty name to know when to fall back to the number.
 */
#include "ui/views/connections.h"

#include <algorithm>
#include <string>
#include <variant>

namespace Sorvanel::views::connections {

// Both views point at string literals, so a result can be kept for as long as needed. Only the
// port is considered, so port 53 is DNS over TCP and UDP alike.
Service port_service(std::optional<std::uint16_t> port) {
  if (!port) return {"No port", ""};
  switch (*port) {
    case 22: return {"SSH", "Secure shell: remote login and file transfer"};
    case 25:
    case 465:
    case 587: return {"SMTP", "Sending mail"};
    case 53: return {"DNS", "Looking up the address of a name"};
    case 80: return {"HTTP", "Unencrypted web traffic"};
    case 123: return {"NTP", "Setting the clock from a time server"};
    case 143:
    case 993: return {"IMAP", "Reading mail"};
    case 443: return {"HTTPS", "Encrypted web traffic"};
    case 853: return {"DoT", "DNS over TLS: encrypted name lookups"};
    case 1900: return {"SSDP", "Device discovery on the local network"};
    case 3478: return {"STUN", "Setting up calls and peer-to-peer connections"};
    case 5222: return {"XMPP", "Chat"};
    case 5223: return {"Apple push", "Apple push notifications"};
    case 5353: return {"mDNS", "Device discovery on the local network"};
    case 8080: return {"HTTP alt", "Unencrypted web traffic on an alternate port"};
    case 8443: return {"HTTPS alt", "Encrypted web traffic on an alternate port"};
    default: return {"", ""};
  }
}

std::string service_label(sorvanel_core::rules::types::Protocol protocol, std::optional<std::uint16_t> port) {
  const std::string name = protocol.is_tcp()   ? "TCP"
                           : protocol.is_udp() ? "UDP"
                                               : "IP " + std::to_string(protocol.number);
  if (!port) return name;
  // Has to come before the table lookup, which would label port 443 as HTTPS whatever the
  // protocol.
  if (*port == 443 && protocol.is_udp()) return "HTTP/3 (QUIC)";
  const Service service = port_service(port);
  if (!service.name.empty()) return std::string(service.name);
  return name + " " + std::to_string(*port);
}

std::vector<double> port_shares(std::span<const sorvanel_core::query::PortUse> ports) {
  // One unit serves the whole list: as soon as any port moved a byte, a port with flows but no
  // bytes gets a share of 0. Bytes of 300 and 100 give 1 and about 0.33; with no bytes anywhere,
  // flows of 4 and 1 give 1 and 0.25.
  const bool by_bytes =
      std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p.bytes_in + p.bytes_out != 0; });
  auto measure = [&](const sorvanel_core::query::PortUse& p) { return by_bytes ? p.bytes_in + p.bytes_out : p.flows; };
  // Starting at 1 avoids a division by zero when every measure is 0; all shares are then 0.
  std::uint64_t max = 1;
  for (const auto& p : ports) max = std::max(max, measure(p));
  std::vector<double> shares;
  shares.reserve(ports.size());
  for (const auto& p : ports) shares.push_back(std::clamp(static_cast<double>(measure(p)) / static_cast<double>(max), 0.0, 1.0));
  return shares;
}

std::string peer_text(const sorvanel_core::query::Peer& peer) {
  if (const auto* host = std::get_if<std::string>(&peer)) return *host;
  if (const auto* addr = std::get_if<sorvanel_core::net::IpAddr>(&peer)) return addr->to_string();
  return "Unknown";
}

}  // namespace Sorvanel::views::connections
