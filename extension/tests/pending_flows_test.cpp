#include "extension/pending_flows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/dispatch/fake_clock.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using sorvanel_platform::dispatch::Clock;
using sorvanel_platform::dispatch::ManualClock;
using sorvanel_platform::dispatch::SerialQueue;

FlowUuid flow(std::uint8_t n) {
  FlowUuid id;
  id.bytes[15] = n;
  return id;
}

struct Resumed {
  int flow;
  Verdict verdict;
  Clock::duration at;  // since the test began
  friend bool operator==(const Resumed&, const Resumed&) = default;
};

void PrintTo(const Resumed& r, std::ostream* os) {
  *os << "{flow " << r.flow << ", " << to_word(r.verdict) << " at "
      << std::chrono::duration_cast<std::chrono::microseconds>(r.at).count() << " us}";
}

// Everything runs in virtual time: the table's queue runs on a manual clock.
struct Paused : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.pending", clock);
  std::shared_ptr<PendingFlows> table = PendingFlows::create(queue);
  const Clock::time_point start = clock->now();
  std::vector<Resumed> resumed;  // written on the queue, read after a sync

  std::optional<Verdict> pause(int n) {
    return table->pause(
        flow(static_cast<std::uint8_t>(n)),
        [this, n](Verdict v) { resumed.push_back({n, v, clock->now() - start}); }, 30s);
  }
  // Answers and lets what is due at once run before time moves on.
  void answer(int n, Verdict v) {
    table->answer(flow(static_cast<std::uint8_t>(n)), v);
    queue->sync([] {});
  }
  // Moves time on and lets whatever came due finish.
  void advance(Clock::duration step) {
    clock->advance(step);
    queue->sync([] {});
  }
  std::vector<Resumed> seen() {
    queue->sync([] {});
    return resumed;
  }
};

TEST_F(Paused, AQuickVerdictWaitsForTheSettleTimeALateOneActsAtOnce) {
  EXPECT_EQ(pause(1), std::nullopt);
  EXPECT_EQ(pause(2), std::nullopt);
  advance(1ms);
  answer(1, Verdict::Allow);
  advance(3ms);
  EXPECT_TRUE(seen().empty());
  advance(1ms);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Allow, 5ms}}));
  advance(995ms);
  answer(2, Verdict::Block);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Allow, 5ms}, {2, Verdict::Block, 1s}}));
  advance(30s);  // neither time-out finds its entry
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(Paused, AFlowWithoutVerdictIsBlockedAfterThirtySeconds) {
  pause(1);
  advance(29s);
  answer(2, Verdict::Pending);  // a pending answer changes nothing
  answer(1, Verdict::Pending);
  advance(999ms);
  EXPECT_TRUE(seen().empty());
  advance(1ms);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Block, 30s}}));
  EXPECT_EQ(pause(2), std::nullopt);  // nothing was held for flow 2
}

TEST_F(Paused, ABlockJustBeforeTheTimeOutWins) {
  pause(1);
  advance(29s);
  answer(1, Verdict::Block);
  advance(1s);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Block, 29s}}));
}

TEST_F(Paused, AVerdictBeforeItsPauseIsHeldForTenSeconds) {
  answer(1, Verdict::Block);
  answer(2, Verdict::Allow);
  advance(9s);
  EXPECT_EQ(pause(1), Verdict::Block);  // used, and nothing is stored
  advance(1s);
  EXPECT_EQ(pause(2), std::nullopt);  // forgotten at 10 s: paused as usual
  advance(30s);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{2, Verdict::Block, 40s}}));
  EXPECT_EQ(pause(1), std::nullopt);  // the held answer was used up
}

TEST_F(Paused, ASecondEarlyVerdictReplacesTheFirstAndItsExpiry) {
  answer(1, Verdict::Allow);
  answer(2, Verdict::Allow);
  advance(5s);
  answer(1, Verdict::Block);
  answer(2, Verdict::Block);
  advance(7s);  // the first answers' expiry has passed: it must not take the second
  EXPECT_EQ(pause(1), Verdict::Block);
  advance(3s);  // 10 s after the second answers
  EXPECT_EQ(pause(2), std::nullopt);
}

TEST_F(Paused, APauseAgainKeepsItsOwnTimer) {
  pause(1);  // the new-flow step
  advance(1s);
  answer(1, Verdict::Allow);
  advance(1s);
  pause(1);  // the data step
  advance(28s);  // the first pause's time-out: its token is stale
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Allow, 1s}}));
  advance(2s);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Allow, 1s}, {1, Verdict::Block, 32s}}));
}

TEST_F(Paused, PausingAFlowThatIsPausedReplacesTheEarlierPause) {
  std::vector<int> first_resumed;
  table->pause(flow(1), [&](Verdict) { first_resumed.push_back(1); }, 30s);
  advance(10s);
  pause(1);
  advance(20s);
  EXPECT_TRUE(seen().empty());
  answer(1, Verdict::Allow);
  advance(0s);
  EXPECT_EQ(seen(), (std::vector<Resumed>{{1, Verdict::Allow, 30s}}));
  EXPECT_TRUE(first_resumed.empty());
}

TEST_F(Paused, ReleaseAllAllowsEveryPausedFlowAndDropsHeldAnswers) {
  pause(1);
  pause(2);
  answer(3, Verdict::Block);
  advance(1s);
  table->releaseAll();
  auto released = seen();
  std::ranges::sort(released, {}, &Resumed::flow);  // in no particular order
  EXPECT_EQ(released, (std::vector<Resumed>{{1, Verdict::Allow, 1s}, {2, Verdict::Allow, 1s}}));
  EXPECT_EQ(pause(3), std::nullopt);
  advance(30s);  // the released flows' time-outs find nothing; flow 3 times out
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen().back(), (Resumed{3, Verdict::Block, 31s}));
}

TEST(PendingFlows, TimersOfATableThatIsGoneDoNothing) {
  auto clock = std::make_shared<ManualClock>();
  auto queue = std::make_shared<SerialQueue>("test.pending.gone", clock);
  int resumed = 0;
  {
    auto table = PendingFlows::create(queue);
    table->pause(flow(1), [&](Verdict) { ++resumed; }, 30s);
    table->answer(flow(2), Verdict::Allow);
  }
  clock->advance(30s);
  queue->sync([] {});
  EXPECT_EQ(resumed, 0);
}

}  // namespace
}  // namespace sorvanel_extension
