/*
 * Exercises the dictionary through its typed setters and getters, then the wire format that
 * carries it between processes. Round-trip tests encode a dictionary, drop the four bytes in front
 * of the body and decode the rest. Others assemble a body byte by byte, which gives the decoder
 * input with duplicate keys, odd types or stray bytes. Dictionaries are mostly compared as wholes
 * with ==, so an entry that is lost or altered on the way shows up.
 */
#include "platform/xpc/dictionary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/wire.h"

namespace sorvanel_platform::xpc {
namespace {

// Values sit at the edges where a wrong conversion would show: a negative int64, the largest
// uint64, and data holding both 0 and 255. Each call builds an equal dictionary, so a second call
// can serve as the expected value.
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
    // The number and bool getters answer a mismatch with plain 0 or false, not an empty optional,
    // so the key that really has the type is left out here and checked after the loop.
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

// Short texts live in the value itself and longer ones in a block of their
// own: either kind must read the same through copies and moves of the
// dictionary, with the dictionary it came from changed or gone.
TEST(Dictionary, StringsOfAnyLengthReadTheSameInCopiesAndMovesOfTheirDictionary) {
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 40u, 300u}) {
    const std::string text(length, 'x');
    // The optional lets the source be destroyed by reset() while its copies are still in scope.
    std::optional<Dictionary> original(std::in_place);
    original->set_string("s", text);
    Dictionary copied = *original;
    Dictionary assigned;
    // Assigning over an entry that already holds a longer text tests replacement, not just filling
    // an empty dictionary.
    assigned.set_string("s", "something else, longer than a short text");
    assigned = *original;
    // Changed after both copies are made but before the move: the copies must keep the old text,
    // while the moved dictionary must read "changed".
    original->set_string("s", "changed");
    Dictionary moved = std::move(*original);
    original.reset();
    Dictionary moved_again;
    moved_again = std::move(copied);
    for (const Dictionary* d : {&assigned, &moved_again}) EXPECT_EQ(d->get_string("s"), text) << length;
    EXPECT_EQ(moved.get_string("s"), "changed") << length;
  }
}

TEST(Dictionary, StringsAreCStringsAndKeysAreReplaced) {
  Dictionary d;
  // The explicit length 5 carries the NUL into the view; what is stored ends before it, giving
  // "ab".
  d.set_string("k", std::string_view("ab\0cd", 5));
  EXPECT_EQ(d.get_string("k"), "ab");
  d.set_bool("k", false);
  EXPECT_EQ(d.type_of("k"), Type::Bool);
  EXPECT_EQ(d.size(), 1u);
  // A dictionary built locally came from no connection, so there is nobody to reply to.
  EXPECT_FALSE(d.create_reply());
  EXPECT_EQ(d.remote_connection(), nullptr);
}

TEST(Wire, CarriesEveryTypeAndRefusesMalformedFrames) {
  const auto frame = wire::encode(wire::Frame::Request, 42, every_type());
  // The decoder takes the body without the four bytes that encode() puts in front. The span only
  // refers to `frame`, which has to stay alive while it is used.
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

  // Lays out one type byte, an eight-byte id, a four-byte count with its low byte first, then key
  // length, key, value type and value. For one_entry(4, {1}) that is 13 + 4 + 1 + 1 + 1 = 20
  // bytes.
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
  // The length 3 agrees with the bytes after it, so only the NUL can be the reason for refusal.
  EXPECT_FALSE(wire::decode(one_entry(1, {3, 0, 0, 0, 'a', 0, 'b'})));  // NUL inside a string
  EXPECT_FALSE(wire::decode(one_entry(4, {1}, std::string("a\0b", 3))));
  auto twice = one_entry(4, {1});
  // Byte 9 is the low byte of the count. Raising it to 2 makes the appended entry part of the
  // body; otherwise it would be refused as trailing bytes.
  twice[9] = 2;
  twice.insert(twice.end(), {1, 0, 0, 0, 'k', 4, 0});
  EXPECT_FALSE(wire::decode(twice));  // the same key twice
}

TEST(Dictionary, FindsEveryKeyAtAnySize) {
  // Small dictionaries are scanned and larger ones searched: keys of one
  // length, keys that begin one another, added out of order.
  for (const std::size_t n : {1u, 2u, 16u, 17u, 40u}) {
    std::vector<std::string> keys;
    // Gives "k0", "a", "aa", "k3", "aaaa" and so on; the runs of 'a' differ in length, so no two
    // keys are equal.
    for (std::size_t i = 0; i < n; ++i) keys.push_back(i % 3 == 0 ? "k" + std::to_string(i) : std::string(i, 'a'));
    Dictionary d;
    for (std::size_t i = 0; i < n; ++i) {
      // For n = 16 the order starts 0, 7, 14, 5, 12. The value stored is the key's own index, so
      // the check below need not know the order of insertion.
      const std::size_t j = i * 7 % n;  // 7 is prime to every n here: each key once
      d.set_uint64(keys[j], j);
    }
    ASSERT_EQ(d.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(d.get_uint64(keys[i]), i) << n << " " << keys[i];
    for (const char* absent : {"", "k", "zz", "k100", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
      EXPECT_FALSE(d.contains(absent)) << n << " " << absent;
    }
  }
}

// A frame's body holding each of `keys` with the bool true, in that order.
std::vector<std::uint8_t> frame_of(const std::vector<std::string>& keys) {
  // The count and each key length are written as one byte and three zeros, so both must stay below
  // 256.
  std::vector<std::uint8_t> b{0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(keys.size()), 0, 0, 0};
  for (const std::string& key : keys) {
    b.insert(b.end(), {static_cast<std::uint8_t>(key.size()), 0, 0, 0});
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), {4, 1});
  }
  return b;
}

TEST(Wire, ReadsKeysInAnyOrderAndRefusesADuplicateAnywhere) {
  struct Case {
    std::vector<std::string> keys;
    bool valid;
  };
  // Duplicates appear both side by side and apart, since comparing only neighbours in the order
  // received would miss "a", "b", "a".
  const Case cases[] = {
      {{"a", "b", "c"}, true},  {{"c", "b", "a"}, true},  {{"b", "c", "a"}, true},
      {{"ab", "a", "b"}, true}, {{}, true},               {{"a", "a"}, false},
      {{"a", "b", "a"}, false}, {{"b", "a", "b"}, false}, {{"c", "a", "b", "a"}, false},
  };
  for (const Case& c : cases) {
    std::string keys;
    for (const auto& k : c.keys) keys += k + " ";
    auto decoded = wire::decode(frame_of(c.keys));
    ASSERT_EQ(decoded.has_value(), c.valid) << keys;
    if (!c.valid) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(decoded.error().rfind("duplicate key ", 0), 0u) << keys << decoded.error();
      continue;
    }
    Dictionary expected;
    for (const auto& k : c.keys) expected.set_bool(k, true);
    EXPECT_EQ(decoded->dictionary, expected) << keys;
    for (const auto& k : c.keys) EXPECT_TRUE(decoded->dictionary.get_bool(k)) << keys << k;
  }
}

TEST(Wire, DecodedDataOutlivesTheBytesItCameInAndTheDictionary) {
  Dictionary sent = every_type();
  const std::vector<std::uint8_t> payload(600, 0x5a);
  sent.set_data("payload", payload);
  const auto frame = wire::encode(wire::Frame::Message, 0, sent);
  // A separate copy of the body, so that it can be overwritten while `sent` stays intact for
  // comparison.
  std::vector<std::uint8_t> body(frame.begin() + 4, frame.end());
  auto decoded = wire::decode(body);
  ASSERT_TRUE(decoded) << decoded.error();
  // The connection reads the next frame into the same buffer.
  std::fill(body.begin(), body.end(), 0xee);
  EXPECT_EQ(decoded->dictionary, sent);

  std::optional<Bytes> kept;
  {
    // The decoded dictionary is emptied and this copy dies with the block, so afterwards `kept`
    // alone must keep the 600 bytes readable.
    const Dictionary copy = decoded->dictionary;
    decoded->dictionary = Dictionary{};
    kept = copy.get_bytes("payload");
    EXPECT_EQ(copy, sent);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, payload);
  EXPECT_FALSE(sent.get_bytes("s")) << "a string is no data";
}

}  // namespace
}  // namespace sorvanel_platform::xpc
