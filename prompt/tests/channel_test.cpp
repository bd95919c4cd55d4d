/*
 * Checks how the channel ends, seen from both sides, and that values keep their order between
 * threads. The tests drop a sender or receiver by moving it into a local of an inner block, whose
 * end destroys it.
 */
#include "prompt/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace sorvanel_prompt::channel {
namespace {

TEST(Channel, ClosesForTheReceiverOnlyAfterTheLastSenderAndTheLastValue) {
  auto [sender, receiver] = make_channel<int>();
  Sender<int> copy = sender;
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
  ASSERT_TRUE(sender.send(1));
  sender.release();
  // Releasing one sender leaves the channel open for its copy.
  ASSERT_TRUE(copy.send(2));
  { Sender<int> gone = std::move(copy); }
  // No sender is left by now, yet both queued values still come out before Closed.
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.recv().error(), RecvError::Closed);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Closed);
}

TEST(Channel, SendAfterTheReceiverIsGoneGivesTheValueBack) {
  auto [sender, receiver] = make_channel<std::string>();
  { auto gone = std::move(receiver); }
  const auto sent = sender.send("kept");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "kept");
}

TEST(Channel, RecvWaitsForAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  // The sender has to be moved in: one left in this scope would keep the channel open, and the
  // last recv would wait forever.
  std::thread producer([s = std::move(sender)] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.send(i));
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(receiver.recv(), i);
  producer.join();
  EXPECT_EQ(receiver.recv().error(), RecvError::Closed);
}

}  // namespace
}  // namespace sorvanel_prompt::channel
