/*
 * Drives the usage sender with a flush the test controls, and checks that a forked updater process
 * gets reaped. HeldFlush supplies the callback. Each call is counted and then waits, on one mutex
 * and condition variable, until the test releases it. The tests wake the sender, wait for a call
 * count, and read the final count only after the sender's scope has closed. The callback captures
 * the HeldFlush by pointer, so the HeldFlush is declared outside that scope and outlives the
 * sender.
 */
#include "ui/helpers/usage_sender.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace Sorvanel {
namespace {

using namespace std::chrono_literals;

// A flush that counts its calls and, when asked, holds each call until the
// test lets it go.
class HeldFlush {
 public:
  explicit HeldFlush(bool fail) : fail_(fail) {}

  UsageSender::Flush function() {
    return [this]() -> std::expected<void, std::string> {
      std::unique_lock lock(mutex_);
      ++calls_;
      changed_.notify_all();
      // A release is a stored count, not just a signal, so one given before the call gets here is
      // not lost. Each held call uses up one.
      changed_.wait(lock, [this] { return released_ > 0 || free_; });
      if (!free_) --released_;
      if (fail_) return std::unexpected("the server said no");
      return {};
    };
  }
  void wait_calls(int n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return calls_ >= n; }));
  }
  void release() {
    const std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void free_all() {
    const std::lock_guard lock(mutex_);
    free_ = true;
    changed_.notify_all();
  }
  int calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool fail_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int released_ = 0;
  bool free_ = false;
};

TEST(UsageSender, WakeUpsDuringAFlushLeadToOneMore) {
  HeldFlush flush(false);
  {
    UsageSender sender(flush.function());
    sender.wake();
    flush.wait_calls(1);
    // The first flush is still held here, so these ten wake-ups all arrive during it and must
    // merge into a single second flush.
    for (int i = 0; i < 10; ++i) sender.wake();
    flush.release();
    flush.wait_calls(2);
    // Lets the held second call return, along with any surplus call, which would then show up in
    // the count below.
    flush.free_all();
  }
  EXPECT_EQ(flush.calls(), 2);
}

TEST(UsageSender, EachFailedFlushIsOneLine) {
  HeldFlush flush(true);
  flush.free_all();
  ::testing::internal::CaptureStderr();
  {
    UsageSender sender(flush.function());
    sender.wake();
    flush.wait_calls(1);
    // The first call has already been counted, so this wake-up asks for a second flush and gives
    // the second line of output.
    sender.wake();
    flush.wait_calls(2);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Sending usage events failed: the server said no\nSending usage events failed: the server said no\n");
}

// No thread can be started (the process is out of threads): the sender says
// so once and stays quiet, and the app goes on.
TEST(UsageSender, WithoutAThreadItReportsAndSendsNothing) {
  HeldFlush flush(false);
  flush.free_all();
  ::testing::internal::CaptureStderr();
  {
    UsageSender sender(flush.function(), [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(sender.running());
    sender.wake();
    sender.wake();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("failed to spawn thread: ", 0), 0u) << said;
  EXPECT_TRUE(said.ends_with("; usage events are not sent\n")) << said;
  EXPECT_EQ(flush.calls(), 0);
}

TEST(UsageSender, BothNamesReachOneSender) { EXPECT_EQ(&ANALYTICS_SENDER(), &onboarding::FLUSH_REQUESTS()); }

TEST(UpdaterWaiter, AnUpdaterThatEndsAtOnceLeavesNoZombie) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit() skips the exit handlers and stdio buffers that the child inherited from the test
  // process.
  if (pid == 0) ::_exit(0);
  start_updater_waiter(sorvanel_core::updater::Child(pid));
  const auto entry = std::filesystem::path("/proc") / std::to_string(pid);
  // A dead child keeps its /proc entry until its parent waits for it, so the entry vanishing
  // within the limit shows that it was reaped.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace Sorvanel
