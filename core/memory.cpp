#include "core/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace sorvanel_core::memory {

namespace {

// Blocks up to this size come from the heap, not from a mapping of their own
// that is unmapped when freed.
constexpr int kMapThreshold = 64 << 20;
// Free memory at the top of a heap is given back beyond this much.
constexpr int kKeptFree = 128 << 20;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

void keep_freed_memory(int arenas, std::size_t kept) {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(kept, kKeptFree)));
  mallopt(M_ARENA_MAX, arenas);
}

void give_back_freed_memory() { malloc_trim(0); }

void* allocate_large(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, size);
  if (p == nullptr) throw std::bad_alloc();
  // Only a hint: without huge pages the memory is mapped as usual.
  (void)madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void free_large(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kHugePage) {
    ::operator delete(p);
    return;
  }
  std::free(p);
}

}  // namespace sorvanel_core::memory
