// How the process's allocator gives memory back to the system.
#pragma once

#include <cstddef>

namespace sorvanel_core::memory {

// Keeps memory freed by the process for its next allocations instead of
// handing it back to the system at once. The window app's pages add up
// tens of megabytes of rows every few seconds; mapping those pages afresh
// on every refresh costs a page fault per 4 KiB, which on a virtual
// machine is more than the adding up. Memory above the kept amount still
// goes back.
void keep_freed_memory();

// Memory for a large buffer: from 2 MiB on, in whole huge pages that the
// system is asked to map as such, so that filling a buffer of tens of
// megabytes takes a few page faults instead of thousands (each of them
// tens of microseconds on a busy virtual machine). Smaller sizes come from
// the allocator as usual. Freed with free_large of the same size.
void* allocate_large(std::size_t bytes);
void free_large(void* p, std::size_t bytes) noexcept;

// An allocator of allocate_large, for the vectors of rows a reader keeps.
template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_large(p, n * sizeof(T)); }

  template <typename U>
  friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace sorvanel_core::memory
