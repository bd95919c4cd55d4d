#include "core/memory.h"

#include <malloc.h>

namespace sorvanel_core::memory {

namespace {

// Blocks up to this size come from the heap, not from a mapping of their own
// that is unmapped when freed.
constexpr int kMapThreshold = 64 << 20;
// Free memory at the top of a heap is given back beyond this much.
constexpr int kKeptFree = 128 << 20;

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace sorvanel_core::memory
