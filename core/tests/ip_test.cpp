/*
 * Checks how IpAddr reads and writes text, and how it handles IPv4-mapped addresses, masks and raw
 * bytes. Results are compared as whole addresses, mostly against other parsed literals, so the
 * second test leans on the parsing that the first one covers.
 */
#include "core/net/ip.h"

#include <gtest/gtest.h>

namespace sorvanel_core::net {
namespace {

TEST(IpAddr, ParsesAndWritesStandardText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run is compressed
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"::ffff:192.168.1.10", "::ffff:192.168.1.10"},
      {"fe80::1", "fe80::1"},
  };
  for (const Case& c : cases) {
    const auto a = IpAddr::parse(c.in);
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(a->to_string(), c.out) << c.in;
  }
  // Parsing takes one whole address and nothing else: no leading zero in an octet, no space before
  // it, no prefix length after it.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "::g", " 1.2.3.4",
                          "1.2.3.4/8"}) {
    EXPECT_FALSE(IpAddr::parse(bad)) << bad;
  }
  // The explicit length of 9 takes in the NUL and the x; a parser that stopped at the NUL would
  // accept 1.2.3.4.
  EXPECT_FALSE(IpAddr::parse(std::string_view("1.2.3.4\0x", 9)));
}

TEST(IpAddr, MappedMaskedAndRawForms) {
  const IpAddr mapped = *IpAddr::parse("::ffff:10.0.0.1");
  EXPECT_EQ(mapped.canonical(), *IpAddr::parse("10.0.0.1"));
  // Without the ffff group, an address ending in IPv4 notation is not a mapped one.
  EXPECT_FALSE(IpAddr::parse("::10.0.0.1")->mapped_v4());
  EXPECT_EQ(IpAddr::parse("10.1.2.3")->masked(8), *IpAddr::parse("10.0.0.0"));
  // 17 bits keep two octets and the top bit of the third, so 255 becomes 128.
  EXPECT_EQ(IpAddr::parse("192.168.255.255")->masked(17), *IpAddr::parse("192.168.128.0"));
  EXPECT_EQ(IpAddr::parse("2001:db8:ffff::1")->masked(36), *IpAddr::parse("2001:db8:f000::"));
  EXPECT_EQ(IpAddr::parse("1.2.3.4")->masked(0), *IpAddr::parse("0.0.0.0"));
  const std::uint8_t raw[4] = {127, 0, 0, 1};
  EXPECT_EQ(IpAddr::from_bytes(raw), IpAddr::parse("127.0.0.1"));
  EXPECT_FALSE(IpAddr::from_bytes(std::span<const std::uint8_t>(raw, 3)));
  // Both are all zero bits, yet the address family sets them apart.
  EXPECT_NE(*IpAddr::parse("0.0.0.0"), *IpAddr::parse("::"));
}

}  // namespace
}  // namespace sorvanel_core::net
