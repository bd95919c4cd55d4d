#include "platform/xpc/dictionary.h"

#include <gtest/gtest.h>

#include "platform/xpc/wire.h"

namespace sorvanel_platform::xpc {
namespace {

Dictionary every_type() {
  Dictionary d;
  d.set_string("s", "text");
  d.set_int64("i", -5);
  d.set_uint64("u", 18446744073709551615ull);
  d.set_bool("b", true);
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  d.set_data("d", bytes);
  return d;
}

TEST(Dictionary, ReadsAKeyOfAnotherTypeAsNothing) {
  const Dictionary d = every_type();
  for (const char* key : {"s", "i", "u", "b", "d", "absent"}) {
    const std::string_view k = key;
    EXPECT_EQ(d.contains(k), k != "absent") << k;
    EXPECT_EQ(d.get_string(k).has_value(), k == "s") << k;
    EXPECT_EQ(d.get_data(k).has_value(), k == "d") << k;
    if (k != "i") {
      EXPECT_EQ(d.get_int64(k), 0) << k;
    }
    if (k != "u") {
      EXPECT_EQ(d.get_uint64(k), 0u) << k;
    }
    if (k != "b") {
      EXPECT_FALSE(d.get_bool(k)) << k;
    }
  }
  EXPECT_EQ(d.get_string("s"), "text");
  EXPECT_EQ(d.get_int64("i"), -5);
  EXPECT_EQ(d.get_uint64("u"), 18446744073709551615ull);
  EXPECT_TRUE(d.get_bool("b"));
  EXPECT_EQ(d.get_data("d")->size(), 4u);
  EXPECT_EQ(d.type_of("u"), Type::Uint64);
  EXPECT_FALSE(d.type_of("absent"));
}

TEST(Dictionary, StringsAreCStringsAndKeysAreReplaced) {
  Dictionary d;
  d.set_string("k", std::string_view("ab\0cd", 5));
  EXPECT_EQ(d.get_string("k"), "ab");
  d.set_bool("k", false);
  EXPECT_EQ(d.type_of("k"), Type::Bool);
  EXPECT_EQ(d.size(), 1u);
  EXPECT_FALSE(d.create_reply());
  EXPECT_EQ(d.remote_connection(), nullptr);
}

TEST(Wire, CarriesEveryTypeAndRefusesMalformedFrames) {
  const auto frame = wire::encode(wire::Frame::Request, 42, every_type());
  const std::span body = std::span(frame).subspan(4);
  auto decoded = wire::decode(body);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->type, wire::Frame::Request);
  EXPECT_EQ(decoded->id, 42u);
  EXPECT_EQ(decoded->dictionary, every_type());

  EXPECT_FALSE(wire::decode(body.first(body.size() - 1)));  // truncated
  std::vector<std::uint8_t> trailing(body.begin(), body.end());
  trailing.push_back(0);
  EXPECT_FALSE(wire::decode(trailing));

  auto one_entry = [](std::uint8_t type, std::vector<std::uint8_t> value, std::string key = "k") {
    std::vector<std::uint8_t> b{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // message, id 0, one entry
    b.push_back(static_cast<std::uint8_t>(key.size()));
    b.insert(b.end(), {0, 0, 0});
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(type);
    b.insert(b.end(), value.begin(), value.end());
    return b;
  };
  EXPECT_TRUE(wire::decode(one_entry(4, {1})));
  EXPECT_FALSE(wire::decode(one_entry(4, {2})));                        // a bool is 0 or 1
  EXPECT_FALSE(wire::decode(one_entry(9, {0})));                        // no such type
  EXPECT_FALSE(wire::decode(one_entry(1, {3, 0, 0, 0, 'a', 0, 'b'})));  // NUL inside a string
  EXPECT_FALSE(wire::decode(one_entry(4, {1}, std::string("a\0b", 3))));
  auto twice = one_entry(4, {1});
  twice[9] = 2;
  twice.insert(twice.end(), {1, 0, 0, 0, 'k', 4, 0});
  EXPECT_FALSE(wire::decode(twice));  // the same key twice
}

}  // namespace
}  // namespace sorvanel_platform::xpc
