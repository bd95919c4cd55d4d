// What the reader's kept results hold on to, in bytes, as the bounds of
// their caches count it: a container's storage by its capacity, a hash
// map's buckets and a node for each entry, a text's storage when it is not
// kept inside the string itself.
#pragma once

#include <cstddef>
#include <string>

namespace sorvanel_core::query {

template <typename V>
std::size_t bytes_of(const V &v) {
  return v.capacity() * sizeof(typename V::value_type);
}

// A hash map's buckets, and a node of its own for each entry (the next
// entry's address beside the entry).
template <typename M>
std::size_t bytes_of_map(const M &m) {
  return m.bucket_count() * sizeof(void *) +
         m.size() * (sizeof(void *) + sizeof(typename M::value_type));
}

inline std::size_t heap_bytes(const std::string &s) {
  // Short texts are kept in the string's own bytes.
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

}  // namespace sorvanel_core::query
