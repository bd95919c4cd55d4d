// Whether bytes are well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace sorvanel_platform::mdns {

// Decodes one sequence at a time, its lead byte giving the length and smallest code point allowed,
// and stops at the first fault; an empty view is valid.
inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if ((b & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, cp = b & 0x1fu;
    } else if ((b & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, cp = b & 0x0fu;
    } else if ((b & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, cp = b & 0x07u;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra, so a truncated sequence fails before s[i + k]
    // reads past the end.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3fu);
    }
    // C0 80 decodes to 0, below its min of 0x80, so it is refused.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace sorvanel_platform::mdns
