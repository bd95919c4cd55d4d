// The byte form of messages on a connection's socket, private to the
// connection code. A frame is a little-endian 32-bit length, then that many
// bytes: the frame type, a 64-bit message id and the dictionary, whose
// entries are a key (32-bit length and bytes) with a type byte and a value.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/xpc/dictionary.h"

namespace sorvanel_platform::xpc::wire {

enum class Frame : std::uint8_t { Message = 0, Request = 1, Reply = 2 };

// Frames larger than this end the connection: nothing we send comes near.
inline constexpr std::uint32_t max_frame = 16u << 20;

std::vector<std::uint8_t> encode(Frame type, std::uint64_t id, const Dictionary& dictionary);
// The same frame added at the end of `out`.
void encode_onto(std::vector<std::uint8_t>& out, Frame type, std::uint64_t id, const Dictionary& dictionary);
// Writes `id` into an encoded frame.
void set_id(std::vector<std::uint8_t>& frame, std::uint64_t id);

struct Decoded {
  Frame type;
  std::uint64_t id;
  Dictionary dictionary;
};
// One frame's bytes after its length; an error for anything malformed.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> body);

}  // namespace sorvanel_platform::xpc::wire
