#include "core/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sorvanel_core::memory {
namespace {

// The process's own resident memory, in bytes.
std::size_t resident_anonymous() {
  std::size_t kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "RssAnon: %zu kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb << 10;
}

constexpr std::size_t kBurst = std::size_t{32} << 20;

// A burst on a thread of an arena other than the first: a block written and
// freed, which then lies at its arena's top, kept there as the kept amount
// is larger. Whether the thread's arena was another than the first.
bool burst_on_another_arena(bool mark) {
  bool other = false;
  std::thread([&] {
    void* block = std::malloc(kBurst);
    ASSERT_NE(block, nullptr);
    other = reinterpret_cast<std::uintptr_t>(block) > reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::memset(block, 1, kBurst);
    // Written for real: the compiler may not drop the block as unused.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    if (mark) mark_arena();
  }).join();
  return other;
}

// What malloc_trim leaves: the free top of another arena than the first,
// which goes back once a thread of that arena marked it, and stays without.
TEST(FreedMemory, GivesBackTheFreeTopOfAnotherArenaOnceMarked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the system's, whose arenas this is about";
#endif
  keep_freed_memory(2, std::size_t{128} << 20);
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark ? "marked" : "not marked");
    // Threads take the arenas in turn: within a few, one takes another.
    bool other = false;
    std::size_t before = 0;
    for (int i = 0; i < 8 && !other; ++i) {
      give_back_freed_memory();
      before = resident_anonymous();
      other = burst_on_another_arena(mark);
    }
    ASSERT_TRUE(other);
    ASSERT_GT(resident_anonymous(), before + kBurst / 2);
    give_back_freed_memory();
    if (mark) {
      EXPECT_LT(resident_anonymous(), before + kBurst / 4);
    } else {
      EXPECT_GT(resident_anonymous(), before + kBurst / 2);
    }
  }
}

}  // namespace
}  // namespace sorvanel_core::memory
