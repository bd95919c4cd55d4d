/*
 * Turns raw bytes and text into address values and back, and masks and hashes them. from_bytes and
 * parse both build their result through v4 and v6, which set family and bytes together. A mapped
 * IPv6 address stays IPv6 until mapped_v4 is asked for its IPv4 part; to_string uses that to
 * choose the dotted ending.
 */
#include "core/net/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sorvanel_core::net {

IpAddr IpAddr::v4(std::array<std::uint8_t, 4> b) {
  IpAddr a;
  a.family_ = Family::V4;
  // The other twelve bytes stay zero from the member's initialiser; comparison covers all sixteen.
  std::copy(b.begin(), b.end(), a.bytes_.begin());
  return a;
}

IpAddr IpAddr::v6(std::array<std::uint8_t, 16> b) {
  IpAddr a;
  a.family_ = Family::V6;
  a.bytes_ = b;
  return a;
}

std::optional<IpAddr> IpAddr::from_bytes(std::span<const std::uint8_t> raw) {
  if (raw.size() == 4) return v4({raw[0], raw[1], raw[2], raw[3]});
  if (raw.size() == 16) {
    std::array<std::uint8_t, 16> b{};
    std::copy(raw.begin(), raw.end(), b.begin());
    return v6(b);
  }
  return std::nullopt;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  // inet_pton needs a terminated string; addresses are short, and text with
  // a NUL byte inside would be read only up to it.
  if (text.size() > INET6_ADDRSTRLEN + 8) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The length check above leaves room for the terminator: at most 8 of the 16 extra bytes hold
  // text.
  char buf[INET6_ADDRSTRLEN + 16];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  std::array<std::uint8_t, 4> b4{};
  if (inet_pton(AF_INET, buf, b4.data()) == 1) return v4(b4);
  std::array<std::uint8_t, 16> b6{};
  if (inet_pton(AF_INET6, buf, b6.data()) == 1) return v6(b6);
  return std::nullopt;
}

std::optional<IpAddr> IpAddr::mapped_v4() const {
  if (!is_v6()) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (bytes_[static_cast<std::size_t>(i)] != 0) return std::nullopt;
  }
  if (bytes_[10] != 0xff || bytes_[11] != 0xff) return std::nullopt;
  return v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

IpAddr IpAddr::masked(std::uint8_t prefix) const {
  IpAddr out = *this;
  const std::size_t len = bytes().size();
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t bit = i * 8;
    if (bit + 8 <= prefix) continue;
    if (bit >= prefix) {
      out.bytes_[i] = 0;
    } else {
      const auto keep = static_cast<unsigned>(prefix - bit);
      out.bytes_[i] = static_cast<std::uint8_t>(out.bytes_[i] & (0xffu << (8 - keep)));
    }
  }
  return out;
}

std::string IpAddr::to_string() const {
  if (is_v4()) {
    return std::to_string(bytes_[0]) + '.' + std::to_string(bytes_[1]) + '.' +
           std::to_string(bytes_[2]) + '.' + std::to_string(bytes_[3]);
  }
  if (const auto v4 = mapped_v4()) return "::ffff:" + v4->to_string();
  // RFC 5952: lower-case hexadecimal without leading zeros, the longest run
  // of two or more zero groups (the first of equal runs) written as "::".
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  }
  // A start of 8 means no run, since the output loop never reaches that index.
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of equal runs stays chosen.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_start = 8;
  std::string out;
  char hex[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i takes the last step. In 2001:db8::1 the run covers groups 2 to 6, so i
      // goes from 2 to 6 and then on to 7.
      i += best_len - 1;
      continue;
    }
    // No colon at the start or straight after "::", which already ends in one.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof hex, "%x", groups[i]);
    out += hex;
  }
  return out;
}

}  // namespace sorvanel_core::net

std::size_t std::hash<sorvanel_core::net::IpAddr>::operator()(
    const sorvanel_core::net::IpAddr& a) const noexcept {
  // Only the bytes in use are hashed, 4 or 16, which is enough for equal addresses to hash alike.
  const auto b = a.bytes();
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
