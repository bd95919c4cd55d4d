/*
 * Converts between bytes and padded base64 text with one alphabet string and a reverse table built
 * from it at compile time. Encoding grows the output once, then writes four characters for every
 * three bytes through a pointer. Decoding first sizes its result from the padding, then takes the
 * full groups in a plain loop and a padded last group separately, where the spare bits are checked
 * as well. A group that fails the loop's single test is scanned again to word the error.
 */
#include "prompt/base64.h"

#include <array>
#include <cstdio>

namespace sorvanel_prompt::protocol {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

// Each entry starts as invalid, so only the alphabet and '=' get another value: 'A' gives 0, 'a'
// gives 26 and '/' gives 63.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  values[static_cast<unsigned char>('=')] = kPad;
  return values;
}

constexpr std::array<std::uint8_t, 256> kValues = make_values();

// Where char is signed, a byte from 0x80 up would be a negative index without the cast.
std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[16];
  // Only visible ASCII is quoted; a space or line break would be lost in the message, so a newline
  // reads "byte 0x0a".
  if (byte >= 0x21 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", byte);
  }
  return text;
}

std::string at_offset(std::size_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // The division rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The
  // resize may move the text, so the pointer is taken after it.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                std::uint32_t{bytes[i + 2]};
    *o++ = kAlphabet[group >> 18];
    *o++ = kAlphabet[(group >> 12) & 0x3F];
    *o++ = kAlphabet[(group >> 6) & 0x3F];
    *o++ = kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The missing bytes count as zero bits. The single byte 0x4D makes the group 0x4D0000, whose top
  // two sixes are 19 and 16, giving "TQ==".
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  *o++ = kAlphabet[group >> 18];
  *o++ = kAlphabet[(group >> 12) & 0x3F];
  *o++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  *o++ = '=';
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected("its length " + std::to_string(text.size()) +
                           " is not a multiple of 4");
  }
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  // The padding of the last group decides how many bytes it holds.
  std::size_t padding = 0;
  // The length is at least 4 by now, so the index size - 2 exists. "TQ==" has padding 2 and
  // decodes to 4 / 4 * 3 - 2 = 1 byte.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  bytes.resize(text.size() / 4 * 3 - padding);
  std::uint8_t* out = bytes.data();

  // The first character of `group` (of `count`) that is not from the alphabet.
  const auto bad_character = [&](std::size_t group, std::size_t count) -> std::string {
    // An empty result means that all the characters are good; the last group relies on that, while
    // the loop below calls this only once it knows of a fault.
    for (std::size_t offset = group; offset < group + count; ++offset) {
      const std::uint8_t v = value_of(text[offset]);
      if (v == kPad) return "padding '=' before the end" + at_offset(offset);
      if (v == kInvalid) {
        return describe(text[offset]) + " is not a base64 character" + at_offset(offset);
      }
    }
    return {};
  };

  const std::size_t full_groups_end = padding == 0 ? text.size() : text.size() - 4;
  for (std::size_t at = 0; at < full_groups_end; at += 4) {
    const std::uint8_t v0 = value_of(text[at]);
    const std::uint8_t v1 = value_of(text[at + 1]);
    const std::uint8_t v2 = value_of(text[at + 2]);
    const std::uint8_t v3 = value_of(text[at + 3]);
    // Alphabet values are below 64; the markers for padding and for other
    // characters have the top bits set.
    if (((v0 | v1 | v2 | v3) & 0xC0) != 0) return std::unexpected(bad_character(at, 4));
    const std::uint32_t group = std::uint32_t{v0} << 18 | std::uint32_t{v1} << 12 |
                                std::uint32_t{v2} << 6 | std::uint32_t{v3};
    *out++ = static_cast<std::uint8_t>(group >> 16);
    *out++ = static_cast<std::uint8_t>(group >> 8);
    *out++ = static_cast<std::uint8_t>(group);
  }
  if (padding == 0) return bytes;

  // The last group: two or three characters, then the padding. The bits the
  // last character holds beyond the data must be zero.
  const std::size_t at = full_groups_end;
  const std::size_t characters = 4 - padding;
  // Only the characters before the counted padding are checked, so a third '=' is caught here:
  // "T===" has padding 2 and fails at offset 1.
  if (std::string error = bad_character(at, characters); !error.empty()) {
    return std::unexpected(std::move(error));
  }
  std::uint32_t group = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // Zeros in place of the padding keep the data at the top of the 24 bits, as in a full group.
    group = group << 6 | (k < characters ? value_of(text[at + k]) : 0u);
  }
  // One data byte leaves the low 16 bits spare, two leave 8. "TR==" makes 0x4D1000 and is refused
  // for its 0x1000, so the byte 0x4D has "TQ==" as its only accepted text.
  const std::uint32_t leftover = padding == 2 ? (group & 0xFFFF) : (group & 0xFF);
  if (leftover != 0) {
    return std::unexpected("the last character before the padding carries bits that are not zero" +
                           at_offset(at + characters - 1));
  }
  *out++ = static_cast<std::uint8_t>(group >> 16);
  if (padding == 1) *out = static_cast<std::uint8_t>(group >> 8);
  return bytes;
}

}  // namespace sorvanel_prompt::protocol
