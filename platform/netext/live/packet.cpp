/*
 * Turns the raw bytes of an IP packet into a Packet, and tells an address's text form and whether
 * it is loopback. Parsing walks one offset through the IP header, any IPv6 extension headers and
 * the TCP or UDP header, while a second marks where the IP length says the packet ends. Each
 * header's bounds are checked against them before its fields are read.
 */
#include "platform/netext/live/packet.h"

#include <arpa/inet.h>

#include <algorithm>

namespace sorvanel_platform::netext::live {

namespace {

// Neither reader checks bounds: the caller must have made sure the bytes from `at` are there.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit a signed int.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

std::string Address::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

bool Address::loopback() const {
  if (!v6) return bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

std::optional<Packet> parse_packet(std::span<const std::uint8_t> b) {
  Packet p;
  std::size_t at = 0;
  std::size_t end = b.size();
  std::uint8_t next = 0;
  if (b.empty()) return std::nullopt;
  const int version = b[0] >> 4;
  if (version == 4) {
    if (b.size() < 20) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(b[0] & 0x0f) * 4;
    const std::size_t total = be16(b, 2);
    if (header < 20 || total < header || total > b.size()) return std::nullopt;
    if ((be16(b, 6) & 0x1fff) != 0) return std::nullopt;  // a later fragment
    next = b[9];
    std::copy_n(b.begin() + 12, 4, p.source.address.bytes.begin());
    std::copy_n(b.begin() + 16, 4, p.destination.address.bytes.begin());
    at = header;
    // Bytes after the IP length are not payload: with a total of 40 in a 46-byte buffer, the last
    // 6 are left out.
    end = total;
  } else if (version == 6) {
    if (b.size() < 40) return std::nullopt;
    const std::size_t total = 40 + std::size_t{be16(b, 4)};
    if (total > b.size()) return std::nullopt;
    p.source.address.v6 = p.destination.address.v6 = true;
    std::copy_n(b.begin() + 8, 16, p.source.address.bytes.begin());
    std::copy_n(b.begin() + 24, 16, p.destination.address.bytes.begin());
    next = b[6];
    at = 40;
    end = total;
    // Hop-by-hop, routing, fragment and destination options headers.
    for (int hops = 0; hops < 8 && (next == 0 || next == 43 || next == 44 || next == 60); ++hops) {
      if (at + 8 > end) return std::nullopt;
      if (next == 44 && (be16(b, at + 2) & 0xfff8) != 0) return std::nullopt;
      // The length byte counts 8-byte units after the first, so 1 means 16 bytes; a fragment
      // header is always 8. A length reaching past the end is caught by the next bounds check.
      const std::size_t length = next == 44 ? 8 : (std::size_t{b[at + 1]} + 1) * 8;
      next = b[at];
      at += length;
    }
  } else {
    return std::nullopt;
  }
  p.protocol = next;
  if (next == 6) {
    if (at + 20 > end) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(b[at + 12] >> 4) * 4;
    if (header < 20 || at + header > end) return std::nullopt;
    p.source.port = be16(b, at);
    p.destination.port = be16(b, at + 2);
    p.seq = be32(b, at + 4);
    const std::uint8_t flags = b[at + 13];
    p.fin = (flags & 0x01) != 0;
    p.syn = (flags & 0x02) != 0;
    p.rst = (flags & 0x04) != 0;
    at += header;
  } else if (next == 17) {
    if (at + 8 > end) return std::nullopt;
    p.source.port = be16(b, at);
    p.destination.port = be16(b, at + 2);
    at += 8;
  } else {
    return std::nullopt;
  }
  // The checks above keep `at` within `end`, so the size cannot wrap; it is 0 for a bare
  // acknowledgement.
  p.payload_offset = at;
  p.payload_size = end - at;
  return p;
}

}  // namespace sorvanel_platform::netext::live
