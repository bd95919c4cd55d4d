/*
 * Replays short scripts of operations on a byte-bounded, least-recently-used cache and checks what
 * is left. A Case pairs a limit with Steps; the parameterized test runs them on a fresh cache,
 * checks the bound after each step, then walks entries() to compare order and byte totals. Entries
 * are matched by a predicate handed to the call. A separate test covers clear().
 */
#include "core/recent_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace sorvanel_core {
namespace {

struct Value {
  char key = 0;
  // Rises with each keep of a run, which tells a replacement from the older entry of the same key.
  int version = 0;
};

// One step on a cache of Values: keep `key` with `bytes` (in place of the
// entry of the same key), find it, peek at it, or let it go.
struct Step {
  enum class Op { Keep, Find, Peek, Take, Erase } op;
  char key;
  std::size_t bytes = 0;
};

Step keep(char key, std::size_t bytes) { return {Step::Op::Keep, key, bytes}; }
Step find(char key) { return {Step::Op::Find, key}; }
Step peek(char key) { return {Step::Op::Peek, key}; }
Step take(char key) { return {Step::Op::Take, key}; }
Step erase(char key) { return {Step::Op::Erase, key}; }

struct Case {
  const char* name;
  std::size_t limit;
  std::vector<Step> steps;
  // The keys kept, most recently used first, and their bytes together.
  std::string kept;
  std::size_t bytes;
};

class RecentCacheCases : public ::testing::TestWithParam<Case> {};

TEST_P(RecentCacheCases, KeepsWithinItsBoundLeastRecentlyUsedFirst) {
  const Case& c = GetParam();
  RecentCache<Value> cache(c.limit);
  int version = 0;
  for (const Step& step : c.steps) {
    // Matches on the key and ignores the version, so a second keep of a key replaces the first.
    const auto is = [&](const Value& v) { return v.key == step.key; };
    switch (step.op) {
      case Step::Op::Keep: {
        const Value* kept = cache.keep(Value{step.key, ++version}, step.bytes, is);
        // Given back exactly when it fits; then it is the newest.
        EXPECT_EQ(kept != nullptr, step.bytes <= c.limit) << step.key;
        if (kept) {
          EXPECT_EQ(kept->version, version);
        }
        break;
      }
      case Step::Op::Find:
        cache.find(is);
        break;
      case Step::Op::Peek:
        static_cast<const RecentCache<Value>&>(cache).peek(is);
        break;
      case Step::Op::Take: {
        // Peeked before the take, since afterwards the entry is gone.
        const bool was = cache.peek(is) != nullptr;
        const auto taken = cache.take(is);
        EXPECT_EQ(taken.has_value(), was) << step.key;
        if (taken) {
          EXPECT_EQ(taken->key, step.key);
        }
        break;
      }
      case Step::Op::Erase:
        cache.erase_if(is);
        break;
    }
    EXPECT_LE(cache.bytes(), c.limit);
  }
  // The byte total is checked twice, as reported and as summed over the entries, so a running
  // total that drifts from the entries shows. Keys are one character, so the length of `kept` is
  // also the entry count.
  std::string keys;
  std::size_t sum = 0;
  for (const auto& e : cache.entries()) {
    keys += e.value.key;
    sum += e.bytes;
  }
  EXPECT_EQ(keys, c.kept);
  EXPECT_EQ(cache.bytes(), c.bytes);
  EXPECT_EQ(sum, c.bytes);
  EXPECT_EQ(cache.size(), c.kept.size());
}

// In OverBoundLeastRecentGoes, 40 + 40 + 40 = 120 passes 100, so `a` goes and 80 stay. In
// ReplacingFreesRoomBeforeEvicting the old `b` must leave first: 50 + 50 = 100 fits, while
// counting both `b` entries gives 150 and would push `a` out. In LargerThanBoundStillReplaces the
// 101 bytes are refused, yet the old `a` goes too, leaving `b` with 10.
INSTANTIATE_TEST_SUITE_P(
    Steps, RecentCacheCases,
    ::testing::Values(
        Case{"WithinBound", 100, {keep('a', 10), keep('b', 20)}, "ba", 30},
        Case{"ExactlyTheBound", 100, {keep('a', 60), keep('b', 40)}, "ba", 100},
        Case{"OverBoundLeastRecentGoes", 100, {keep('a', 40), keep('b', 40), keep('c', 40)}, "cb", 80},
        Case{"FindCountsAsUse", 100, {keep('a', 40), keep('b', 40), find('a'), keep('c', 40)}, "ca", 80},
        Case{"PeekDoesNot", 100, {keep('a', 40), keep('b', 40), peek('a'), keep('c', 40)}, "cb", 80},
        Case{"FindingNothingMovesNothing", 100, {keep('a', 40), keep('b', 40), find('z'), keep('c', 40)},
             "cb", 80},
        Case{"ReplacedEntryCountsItsNewBytes", 100, {keep('a', 40), keep('b', 20), keep('a', 70)}, "ab", 90},
        Case{"ReplacingFreesRoomBeforeEvicting", 100, {keep('a', 50), keep('b', 50), keep('b', 50)}, "ba",
             100},
        Case{"OneLargeEntryLetsSeveralGo", 100, {keep('a', 30), keep('b', 30), keep('c', 30), keep('d', 90)},
             "d", 90},
        Case{"LargerThanBoundNotKept", 100, {keep('a', 40), keep('b', 101)}, "a", 40},
        Case{"LargerThanBoundStillReplaces", 100, {keep('a', 40), keep('b', 10), keep('a', 101)}, "b", 10},
        Case{"EraseFreesItsBytes", 100, {keep('a', 40), keep('b', 40), erase('a'), keep('c', 60)}, "cb", 100},
        Case{"TakeFreesItsBytes", 100, {keep('a', 40), keep('b', 40), take('a'), keep('c', 60)}, "cb", 100},
        Case{"TakingNothingTakesNothing", 100, {keep('a', 40), take('z')}, "a", 40},
        Case{"ZeroBoundKeepsOnlyEmptyEntries", 0, {keep('a', 1), keep('b', 0)}, "b", 0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(RecentCache, ClearLetsGoOfEverything) {
  RecentCache<Value> cache(100);
  // Matches no entry, so each keep adds one and replaces nothing.
  const auto none = [](const Value&) { return false; };
  cache.keep(Value{'a', 1}, 40, none);
  cache.keep(Value{'b', 2}, 40, none);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_NE(cache.keep(Value{'c', 3}, 100, none), nullptr);
}

}  // namespace
}  // namespace sorvanel_core
