// What the live filter reads of a queued IP packet: its addresses, ports and
// protocol, the TCP flags and sequence number, and where its payload lies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorvanel_platform::netext::live {

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4

  std::span<const std::uint8_t> raw() const { return std::span(bytes).first(v6 ? 16 : 4); }
  std::string text() const;
  bool loopback() const;
  friend auto operator<=>(const Address&, const Address&) = default;
};

struct Endpoint {
  Address address;
  std::uint16_t port = 0;
  friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

struct Packet {
  std::uint8_t protocol = 0;  // 6 TCP, 17 UDP
  Endpoint source;
  Endpoint destination;
  // TCP only.
  bool syn = false;
  bool fin = false;
  bool rst = false;
  std::uint32_t seq = 0;
  // The transport payload's place in the packet.
  std::size_t payload_offset = 0;
  std::size_t payload_size = 0;
};

// A TCP or UDP packet over IPv4 or IPv6 (extension headers skipped); none for
// anything else, a fragment after the first, or a packet cut short.
std::optional<Packet> parse_packet(std::span<const std::uint8_t> bytes);

}  // namespace sorvanel_platform::netext::live
