// Bytes from their hexadecimal text, as the captured fixtures keep them;
// anything that is not a lower-case hex digit (spaces, line ends) is skipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvanel_agent::fixtures {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (const char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace sorvanel_agent::fixtures
