// Combining hashes of several fields into one.
#pragma once

#include <cstddef>
#include <functional>

namespace sorvanel_core {

inline void hash_combine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hash_field(std::size_t& seed, const T& value) noexcept {
  hash_combine(seed, std::hash<T>{}(value));
}

}  // namespace sorvanel_core
