// SorvanelPrompt as the agent runs it, on a private X server: its standard
// input and output are pipes, and the keyboard is the X server's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "fire/tests/xvfb.h"
#include "platform/dispatch/time_scale.h"

namespace sorvanel_prompt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kEscape = 0xff1b;

// The program with pipes on its standard input and output.
class Prompt {
 public:
  explicit Prompt(bool demo) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
#if defined(__SANITIZE_ADDRESS__)
      // Mesa unloads its GL driver at exit, after which the leak checker
      // takes the driver's allocations for ours; the same code is checked
      // for leaks in-process by the window tests, where the driver is pinned.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
#endif
      const char* program = SORVANEL_PROMPT_PROGRAM;
      if (demo) {
        ::execl(program, program, "--demo", static_cast<char*>(nullptr));
      } else {
        ::execl(program, program, static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Prompt() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void write_line(const std::string& line) {
    const std::string data = line + "\n";
    ASSERT_EQ(::write(in_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of output, within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 30000ms) {
    const auto end = Clock::now() + limit;
    while (true) {
      if (const auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status once the program has ended, within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string display() { return std::getenv("DISPLAY"); }

bool popup_shown() {
  for (const auto& box : sorvanel_fire::testing::mapped_windows(display())) {
    if (box.width == 600 && box.height == 564) return true;
  }
  return false;
}

bool within(std::chrono::milliseconds limit, bool (*condition)()) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PromptProgram, DemoShowsItsQuestionAndEscapeDismissesIt) {
  Prompt prompt(true);
  EXPECT_EQ(prompt.read_line(), R"({"type":"ready"})");
  ASSERT_TRUE(within(30000ms, popup_shown));
  // The popup centred on the 1280 by 1024 screen.
  bool centred = false;
  for (const auto& box : sorvanel_fire::testing::mapped_windows(display())) {
    centred = centred || (box.width == 600 && box.x == 340 && box.y == 230);
  }
  EXPECT_TRUE(centred);
  // The window takes the keyboard just after it shows: until then a key
  // press may go nowhere, so press again until the answer comes.
  std::optional<std::string> line;
  for (int i = 0; i < 60 * sorvanel_platform::dispatch::time_scale && !line; ++i) {
    sorvanel_fire::testing::press_key(display(), kEscape);
    line = prompt.read_line(500ms);
  }
  EXPECT_EQ(line, R"({"type":"dismiss","id":1})");
  EXPECT_EQ(prompt.wait_exit(), 0);
}

// The first Escape once the popup shows dismisses its question: the window
// has the keyboard from when it is seen, however recently another window
// took it.
TEST(PromptProgram, TheFirstEscapeAfterThePopupShowsDismisses) {
  sorvanel_fire::testing::FocusedWindow other(display());
  Prompt prompt(true);
  EXPECT_EQ(prompt.read_line(), R"({"type":"ready"})");
  // Once its card shows on the screen (the middle of the card, on the
  // black of the bare screen, 170 points from the top of the popup centred
  // on the 1280 by 1024 screen), the popup has the keyboard.
  const auto card_seen = [] { return sorvanel_fire::testing::screen_pixel(display(), 640, 230 + 170 + 100) != 0; };
  ASSERT_TRUE(within(30000ms, +card_seen));
  EXPECT_FALSE(other.has_focus());
  sorvanel_fire::testing::press_key(display(), kEscape);
  EXPECT_EQ(prompt.read_line(10000ms * sorvanel_platform::dispatch::time_scale), R"({"type":"dismiss","id":1})");
  EXPECT_EQ(prompt.wait_exit(), 0);
}

TEST(PromptProgram, OpensOnTheFirstQuestionAndClosesOnAnEmptyQueue) {
  Prompt prompt(false);
  EXPECT_EQ(prompt.read_line(), R"({"type":"ready"})");
  EXPECT_FALSE(popup_shown());
  prompt.write_line(R"({"type":"queue","questions":[{"id":9,"app_name":"curl","app_path":null,)"
                    R"("host":"example.com","ip":"93.184.216.34","port":443,"protocol":"tcp",)"
                    R"("kind":"site","reason":"A rule asks about this connection","risk":"low"}]})");
  ASSERT_TRUE(within(30000ms, popup_shown));
  prompt.write_line(R"({"type":"queue","questions":[]})");
  EXPECT_TRUE(within(30000ms, [] { return !popup_shown(); }));
  // Answers never end the stdio prompt; the end of its input does.
  EXPECT_FALSE(prompt.wait_exit(100ms));
  prompt.close_input();
  EXPECT_EQ(prompt.wait_exit(), 0);
  EXPECT_EQ(prompt.read_line(200ms), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_prompt
