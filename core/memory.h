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

// The same for a process where many threads allocate at once, bounded: the
// allocator gives threads arenas of their own (up to eight a core), and an
// arena other than the first gives memory back only from a free top larger
// than the kept amount, which such an arena (at most 64 MiB) never has, so
// each would keep the most it ever held, and trimming the heap does not reach
// them. Here the threads share at most `arenas` arenas, each of which keeps
// at most `kept` bytes of freed memory at its top.
void keep_freed_memory(int arenas, std::size_t kept);

// Hands the free memory the allocator keeps below the tops of its arenas
// back to the system (the pages of its free blocks), which it does not do of
// itself: after a burst, blocks that stay (a queue's storage grown by it)
// hold all the freed memory beneath them in the process. The free tops of
// the arenas other than the first go back too, as far as a thread marked
// them since the last call (mark_arena): malloc_trim leaves those, and an
// arena's heap (at most 64 MiB) never has a top larger than the kept
// amount, beyond which the allocator trims it of itself.
void give_back_freed_memory();

// Marks the arena the calling thread allocates in for the next
// give_back_freed_memory, which then hands back that arena's free top. For
// the threads of a burst (a page load's), once they are done with it.
// Holds a block of 96 KiB in the arena until then; none for the first
// arena, whose top is given back in any case.
void mark_arena();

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
