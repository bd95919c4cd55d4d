// Integer arithmetic on times that stops at the ends of the range instead of
// wrapping, for times that come from outside.
#pragma once

#include <cstdint>
#include <limits>

namespace sorvanel_core {

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

}  // namespace sorvanel_core
