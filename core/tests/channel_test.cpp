#include "core/channel.h"

#include <gtest/gtest.h>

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

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = Strings::open();
  { Strings::Receiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send("nobody"));
}

}  // namespace
}  // namespace sorvanel_core
