// The icon file walk: the entry's payload, and damaged files give nothing.
#include <gtest/gtest.h>

#include "ui/setup/icns.h"

namespace Sorvanel::onboarding::mocks {
namespace {

// The length is written big-endian as given, not derived from the payload, so a case can state a
// false one. A true length counts the 8 header bytes: {1, 2} needs 10.
std::vector<std::uint8_t> entry(const char* type, std::uint32_t length, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> out(type, type + 4);
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The header's own length field stays zero, so the walk must find entries without relying on it.
std::vector<std::uint8_t> file(const std::vector<std::vector<std::uint8_t>>& entries) {
  std::vector<std::uint8_t> out{'i', 'c', 'n', 's', 0, 0, 0, 0};
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

TEST(IcnsTest, Walk) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Bytes expected;
  };
  // In the first case the walk goes from offset 8 to 18, then takes 11 - 8 = 3 bytes. A bad length
  // ends the walk even if a good ic13 follows. 0xFFFFFFF8 added to offset 8 would wrap to 0 in 32
  // bits. An empty payload is a found entry, unlike nullopt.
  const std::vector<Case> cases = {
      {"second entry", file({entry("ic12", 10, {1, 2}), entry("ic13", 11, {3, 4, 5})}), std::vector<std::uint8_t>{3, 4, 5}},
      {"empty payload", file({entry("ic13", 8, {})}), std::vector<std::uint8_t>{}},
      {"no such entry", file({entry("ic12", 10, {1, 2})}), std::nullopt},
      {"length below the header", file({entry("ic12", 7, {}), entry("ic13", 9, {1})}), std::nullopt},
      {"length past the end", file({entry("ic13", 12, {1, 2})}), std::nullopt},
      {"length near 2^32", file({entry("ic12", 0xFFFFFFF8u, {1}), entry("ic13", 9, {1})}), std::nullopt},
      {"header only", file({}), std::nullopt},
      {"shorter than a header", {'i', 'c'}, std::nullopt},
      {"truncated entry header", [] { auto f = file({}); f.insert(f.end(), {'i', 'c', '1'}); return f; }(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(icns_entry(std::span<const std::uint8_t>(c.bytes), "ic13"), c.expected) << c.name;
  EXPECT_EQ(icns_entry(std::filesystem::path("/nonexistent.icns"), "ic13"), std::nullopt);
}

}  // namespace
}  // namespace Sorvanel::onboarding::mocks
