// IPv4 and IPv6 addresses as plain values.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanel_core::net {

// An IPv4 or IPv6 address. IPv4 keeps its 4 bytes in the first four places
// of `bytes`, the rest zero, so that equal addresses compare equal.
class IpAddr {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  IpAddr() = default;
  static IpAddr v4(std::array<std::uint8_t, 4> b);
  static IpAddr v6(std::array<std::uint8_t, 16> b);
  // From 4 or 16 raw bytes (the form the database stores); none for any other length.
  static std::optional<IpAddr> from_bytes(std::span<const std::uint8_t> raw);
  // Dotted IPv4 or IPv6 text; none when it is neither.
  static std::optional<IpAddr> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  bool is_v6() const { return family_ == Family::V6; }
  // 4 bytes for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), is_v4() ? std::size_t{4} : std::size_t{16}};
  }
  // The bit length of the address: 32 or 128.
  std::uint8_t bit_length() const { return is_v4() ? 32 : 128; }

  // The IPv4 address an IPv6 ::ffff:a.b.c.d maps, if this is one.
  std::optional<IpAddr> mapped_v4() const;
  // The IPv4 address for a mapped IPv6 address, else the address itself.
  IpAddr canonical() const { return mapped_v4().value_or(*this); }

  // The address with every bit after `prefix` cleared.
  IpAddr masked(std::uint8_t prefix) const;

  // Dotted decimal for IPv4, the compressed RFC 5952 form for IPv6.
  std::string to_string() const;

  friend auto operator<=>(const IpAddr&, const IpAddr&) = default;

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace sorvanel_core::net

template <>
struct std::hash<sorvanel_core::net::IpAddr> {
  std::size_t operator()(const sorvanel_core::net::IpAddr& a) const noexcept;
};
