// UTF-8 checks for the text that crosses the agent-prompt pipes.
#pragma once

#include <cstddef>
#include <string_view>

namespace sorvanel_prompt::protocol {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// text[at], or 0 when the bytes there are not one (a stray continuation
// byte, an overlong form, a surrogate, a code point past U+10FFFF or a
// sequence cut short). `at` must be inside `text`.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at);

// The length of the longest well-formed UTF-8 start of `text`: where the
// first bad byte is, or the whole length.
std::size_t utf8_prefix(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace sorvanel_prompt::protocol
