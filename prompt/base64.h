// Base64 in the standard alphabet with "=" padding (RFC 4648, section 4),
// without line breaks: the text form of the icons in the agent-prompt
// messages.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel_prompt::protocol {

// Appends the base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// Decodes base64 text strictly: its length is a multiple of four, every
// character is from the alphabet, "=" stands only as the last one or two
// characters, and the bits that the last character carries beyond the data
// are zero. Anything else is an error that says what is wrong and where.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace sorvanel_prompt::protocol
