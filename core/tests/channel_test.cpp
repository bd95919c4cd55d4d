#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel_core {
namespace {

using Strings = Channel<std::string>;

TEST(Channel, KeepsEachSendersOrderAndClosesWithTheLastSender) {
  auto [tx, rx] = Strings::open();
  {
    Strings::Sender other = tx;
    ASSERT_TRUE(tx.send("a1"));
    ASSERT_TRUE(other.send("b1"));
    ASSERT_TRUE(tx.send("a2"));
  }
  EXPECT_EQ(rx.try_recv(), "a1");
  EXPECT_EQ(rx.recv(), "b1");
  EXPECT_EQ(rx.try_recv(), "a2");
  // Empty while a sender is left.
  EXPECT_EQ(rx.try_recv(), std::unexpected(Strings::Empty::TimedOut));
  { Strings::Sender gone = std::move(tx); }
  // Every sender is gone: whatever was queued has been taken, so it is closed.
  EXPECT_EQ(rx.recv(), std::unexpected(Strings::Empty::Closed));
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1)),
            std::unexpected(Strings::Empty::Closed));
}

TEST(Channel, ReceivingWithADeadline) {
  auto [tx, rx] = Strings::open();
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(rx.recv_until(past), std::unexpected(Strings::Empty::TimedOut));
  EXPECT_EQ(rx.try_recv(), std::unexpected(Strings::Empty::TimedOut));
  // A value already queued is taken even after the deadline.
  ASSERT_TRUE(tx.send("late"));
  EXPECT_EQ(rx.recv_until(past), "late");
}

TEST(Channel, WakesAWaitingReceiverFromAnotherThread) {
  auto [tx, rx] = Strings::open();
  std::vector<std::string> got;
  std::thread receiver([&, rx = std::move(rx)]() mutable {
    while (auto v = rx.recv()) got.push_back(*v);
  });
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(std::to_string(i));
  });
  sender.join();
  receiver.join();
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "999");
}

TEST(Channel, CollectingManyAtOnce) {
  using namespace std::chrono_literals;
  const auto past = std::chrono::steady_clock::now() - 1s;
  const auto far = std::chrono::steady_clock::now() + 1h;  // never reached: each case ends sooner
  {
    // At the deadline: what is queued, oldest first, up to the limit.
    auto [tx, rx] = Strings::open();
    for (const char* v : {"a", "b", "c"}) ASSERT_TRUE(tx.send(v));
    std::vector<std::string> got = {"kept"};
    EXPECT_EQ(rx.recv_many_until(past, 2, got), 2u);
    EXPECT_EQ(got, (std::vector<std::string>{"kept", "a", "b"}));
    EXPECT_EQ(rx.recv_many_until(past, 5, got), 1u);
    EXPECT_EQ(got.back(), "c");
    EXPECT_EQ(rx.recv_many_until(past, 5, got), 0u);
    EXPECT_EQ(rx.recv_many_until(far, 0, got), 0u);
  }
  {
    // The value that fills the limit ends the wait, sent from another thread.
    auto [tx, rx] = Strings::open();
    const Strings::Sender kept = tx;  // the channel stays open throughout
    std::thread sender([tx = std::move(tx)] {
      for (int i = 0; i < 6; ++i) tx.send(std::to_string(i));
    });
    std::vector<std::string> got;
    EXPECT_EQ(rx.recv_many_until(far, 5, got), 5u);
    EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    sender.join();
    EXPECT_EQ(rx.try_recv(), "5");
  }
  {
    // The last sender leaving ends the wait with what is left.
    auto [tx, rx] = Strings::open();
    std::thread sender([tx = std::move(tx)]() mutable {
      tx.send("last");
      Strings::Sender gone = std::move(tx);
    });
    std::vector<std::string> got;
    EXPECT_EQ(rx.recv_many_until(far, 100, got), 1u);
    sender.join();
    EXPECT_EQ(got, std::vector<std::string>{"last"});
    EXPECT_EQ(rx.recv_many_until(far, 100, got), 0u);
    EXPECT_EQ(rx.recv(), std::unexpected(Strings::Empty::Closed));
  }
  {
    // Behind a backlog of more than the limit: the oldest, in order, and
    // the rest after them.
    auto [tx, rx] = Strings::open();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(std::to_string(i)));
    std::vector<std::string> got;
    EXPECT_EQ(rx.recv_many_until(past, 600, got), 600u);
    EXPECT_EQ(rx.recv_many_until(past, 600, got), 400u);
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
  }
  {
    // After collecting, a plain receive is woken by a single value again.
    auto [tx, rx] = Strings::open();
    const Strings::Sender kept = tx;
    std::vector<std::string> got;
    EXPECT_EQ(rx.recv_many_until(past, 10, got), 0u);
    std::thread sender([tx = std::move(tx)] { tx.send("one"); });
    EXPECT_EQ(rx.recv_until(far), "one");
    sender.join();
  }
}

// Single receives, collections under a backlog and collections of all
// that is queued take turns: every value comes once, in the order sent.
TEST(Channel, KeepsTheOrderThroughEveryWayOfReceiving) {
  using namespace std::chrono_literals;
  using Numbers = Channel<int>;
  const auto past = std::chrono::steady_clock::now() - 1s;
  {
    auto [tx, rx] = Numbers::open();
    int next_sent = 0, next_got = 0;
    auto send = [&](int n) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.send(next_sent++));
    };
    auto expect = [&](const std::vector<int>& got) {
      for (const int v : got) ASSERT_EQ(v, next_got++);
    };
    for (int round = 0; round < 20; ++round) {
      send(1000);
      std::vector<int> got;
      EXPECT_EQ(rx.recv_many_until(past, 300, got), 300u);  // a backlog
      send(100);
      for (int i = 0; i < 500; ++i) got.push_back(*rx.try_recv());  // past the half of what is queued
      send(50);
      EXPECT_EQ(rx.recv_many_until(past, 100'000, got), 350u);  // all of it
      expect(got);
    }
    EXPECT_EQ(rx.try_recv(), std::unexpected(Numbers::Empty::TimedOut));
  }
  {
    // The same with the values coming from another thread meanwhile.
    auto [tx, rx] = Numbers::open();
    constexpr int kValues = 200'000;
    std::thread sender([tx = std::move(tx)] {
      for (int i = 0; i < kValues; ++i) tx.send(i);
    });
    int next = 0;
    bool in_order = true;
    for (int turn = 0; next < kValues && in_order; ++turn) {
      std::vector<int> got;
      if (turn % 3 == 2) {
        if (auto v = rx.recv()) got.push_back(*v);
      } else {
        rx.recv_many_until(std::chrono::steady_clock::now() + 1ms, turn % 3 == 0 ? 777 : 100'000, got);
      }
      for (const int v : got) in_order = in_order && v == next++;
    }
    sender.join();
    ASSERT_TRUE(in_order) << "a value came out of order, before value " << next;
    EXPECT_EQ(rx.recv(), std::unexpected(Numbers::Empty::Closed));
  }
}

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = Strings::open();
  { Strings::Receiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send("nobody"));
}


// The receiver moves what it collected after letting go of the lock: a
// sender is not held up meanwhile, however many values there are.
TEST(Channel, CollectingManyHoldsNoSenderUp) {
  using namespace std::chrono_literals;
  static std::atomic<bool> armed = false, moving = false, sent = false, seen = false;
  struct Value {
    int n = 0;
    explicit Value(int v) : n(v) {}
    Value(Value&& other) noexcept : n(other.n) {
      if (!armed.exchange(false)) return;
      moving = true;
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (!sent && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      seen = sent.load();
    }
    Value& operator=(Value&&) noexcept = default;
  };
  auto channel = Channel<Value>::open();
  auto& tx = channel.first;
  auto& rx = channel.second;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(Value(i)));
  armed = true;
  std::thread sender([&tx] {
    while (!moving) std::this_thread::sleep_for(1ms);
    (void)tx.send(Value(3));
    sent = true;
  });
  std::vector<Value> got;
  got.reserve(8);
  EXPECT_EQ(rx.recv_many_until(std::chrono::steady_clock::now(), 10, got), 3u);
  EXPECT_TRUE(seen) << "the send waited for the values to be moved";
  sender.join();
  std::vector<Value> rest;
  EXPECT_EQ(rx.recv_many_until(std::chrono::steady_clock::now(), 10, rest), 1u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].n, 3);
}

}  // namespace
}  // namespace sorvanel_core
