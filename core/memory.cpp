#include "core/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace sorvanel_core::memory {

namespace {

// Blocks up to this size come from the heap, not from a mapping of their own
// that is unmapped when freed.
constexpr int kMapThreshold = 64 << 20;
// Free memory at the top of a heap is given back beyond this much.
constexpr int kKeptFree = 128 << 20;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A block that stands for the arena it came from. Its free is one large
// enough (64 KiB and more) for the allocator to look at the arena's top and
// give back what lies there beyond the kept amount; below the size from
// which blocks get mappings of their own even without our settings.
constexpr std::size_t kMarkBytes = std::size_t{96} << 10;
// Arenas are few (a handful for the processes that bound them); marks
// beyond that many are not kept.
constexpr std::size_t kMostMarks = 8;

// The kept amount set, to go back to after a giving back; -1 while the
// allocator's own is in force.
std::atomic<int> g_kept{-1};

std::mutex g_marks_mutex;
// Never destroyed: marks taken after the program's statics are gone (a
// page load's thread ending at exit) still find it, and the blocks it holds
// stay reachable to the end.
std::vector<void*>& marks() {
  static auto* held = new std::vector<void*>;
  return *held;
}

// The first arena grows the program's break; the others are mappings of
// their own, away from it.
bool in_first_arena(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) < reinterpret_cast<std::uintptr_t>(sbrk(0));
}

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
  g_kept.store(kKeptFree);
}

void keep_freed_memory(int arenas, std::size_t kept) {
  const int trim = static_cast<int>(std::min<std::size_t>(kept, kKeptFree));
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, trim);
  mallopt(M_ARENA_MAX, arenas);
  g_kept.store(trim);
}

void mark_arena() {
  void* p = std::malloc(kMarkBytes);
  if (p == nullptr) return;
  if (!in_first_arena(p)) {
    const std::lock_guard lock(g_marks_mutex);
    if (marks().size() < kMostMarks) {
      marks().push_back(p);
      return;
    }
  }
  std::free(p);
}

void give_back_freed_memory() {
  malloc_trim(0);
  std::vector<void*> taken;
  {
    const std::lock_guard lock(g_marks_mutex);
    taken.swap(marks());
  }
  // The calling thread's arena as well.
  if (void* own = std::malloc(kMarkBytes); own != nullptr) {
    if (in_first_arena(own)) {
      std::free(own);
    } else {
      taken.push_back(own);
    }
  }
  if (taken.empty()) return;
  // The tops of the other arenas: with nothing kept, the free of each mark
  // hands back all of its arena's top. Other threads' frees meanwhile hand
  // back their arenas' tops too.
  const int kept = g_kept.load();
  if (kept >= 0) mallopt(M_TRIM_THRESHOLD, 0);
  for (void* p : taken) std::free(p);
  if (kept >= 0) mallopt(M_TRIM_THRESHOLD, kept);
}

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
