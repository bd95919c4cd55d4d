// Counts read back from SQL: negative sums count as zero, and sums stop at
// the top of their range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace sorvanel_core::query {

inline std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

template <typename T>
void add_capped(T& total, std::uint64_t v) {
  constexpr std::uint64_t kMost = std::numeric_limits<T>::max();
  const std::uint64_t room = kMost - total;
  total = v >= room ? static_cast<T>(kMost) : static_cast<T>(total + v);
}

}  // namespace sorvanel_core::query
