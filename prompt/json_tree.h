// A strict reader of one JSON text into a flat tree that remembers where each
// value stood, for the decoders of the agent-prompt messages.
//
// It refuses what a lenient reader would let through: an object that names a
// member twice, strings that are not valid UTF-8 (after their escapes are
// undone, so a lone surrogate escape is refused too) and anything but white
// space after the value. Numbers are kept as they were written, so that the
// decoders can tell an integer from "1.0" or "1e3" and check its range.
//
// The tree is flat (children are linked by index), so neither reading nor
// freeing it recurses, however deep the text nests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel_prompt::protocol::json {

enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Node {
  Type type = Type::Null;
  bool boolean = false;
  // Byte offset of the value in the text: of its last character for a
  // scalar, of the opening bracket for an array or object.
  std::size_t at = 0;
  std::size_t first = kNone;  // first child of an array or object
  std::size_t next = kNone;   // next sibling inside the enclosing container
  std::size_t size = 0;       // number of children
  std::string text;           // a string's value, or a number as written
  std::string key;            // the member name when the parent is an object
  std::size_t key_at = 0;     // byte offset of the end of that name
};

// nodes[0] is the root value.
struct Tree {
  std::vector<Node> nodes;

  const Node& root() const { return nodes.front(); }
  const Node& operator[](std::size_t index) const { return nodes[index]; }
};

struct Error {
  std::string what;
  std::size_t at = 0;  // byte offset where the fault was found
};

std::expected<Tree, Error> parse(std::string_view text);

// "line L, column C" (both counted from 1) of the byte at offset `at`.
std::string location(std::string_view text, std::size_t at);

}  // namespace sorvanel_prompt::protocol::json
