/*
 * Starts the prompt program as a child process and carries messages both ways over two pipes.
 * Spawning gives back a handle, which owns the child and the write end of its input, and a stream
 * fed by a detached reader thread, which owns the read end of its output. Dropping the handle
 * closes the input first, since that is the child's cue to quit, and then waits, with signals as
 * the fallback.
 */
#include "agent/asker/prompt_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bundle/bundle.h"
#include "prompt/line_reader.h"
#include "prompt/utf8.h"

extern char** environ;

namespace sorvanel_prompt::client {

namespace {

constexpr std::string_view kHelperProgram = "../Helpers/SorvanelPrompt.app/Contents/MacOS/SorvanelPrompt";
constexpr std::string_view kBareName = "sorvanel-prompt";
constexpr std::size_t kReadBuffer = 8192;

std::error_code last_error() { return {errno, std::generic_category()}; }

void close_fd(int& fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

// Writes all of `bytes`, going on after partial and interrupted writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    // A write that takes nothing would leave the loop spinning on the same bytes, so it counts as
    // an I/O error.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void write_error(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The reader thread: lines of the program's output until it ends, a read
// fails, the bytes are not UTF-8 (said once on standard error) or the
// caller is gone. Unreadable and overlong lines are reported and skipped.
void read_messages(int fd, MessageChannel::Sender out) {
  protocol::LineReader lines(fd, protocol::kLongestLine, kReadBuffer);
  while (true) {
    const auto next = lines.next();
    if (next.kind == protocol::LineReader::Kind::End) break;
    if (next.kind == protocol::LineReader::Kind::TooLong) {
      write_error(protocol::too_long_message_line(protocol::kLongestLine));
      continue;
    }
    std::string_view line = next.line;
    if (const std::size_t text = protocol::utf8_prefix(line); text != line.size()) {
      write_error(protocol::not_text_line(text));
      break;
    }
    // The newline must go first, so that in a line ending with \r\n the carriage return becomes
    // the last byte and is stripped too.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto message = protocol::decode_from_prompt(line);
    if (!message) {
      write_error(protocol::unreadable_message_line(line, message.error()));
      continue;
    }
    if (!out.send(std::move(*message))) break;
  }
  ::close(fd);
}

}  // namespace

std::filesystem::path locate_prompt(const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::filesystem::path(kBareName);
  const std::filesystem::path folder = executable->parent_path();
  std::filesystem::path helper = folder / kHelperProgram;
  struct stat info {};
  // The ".." in the path is resolved here, so an executable in X/Contents/MacOS finds the helper
  // under X/Contents/Helpers. Anything at that path will do; whether it can be run shows only in
  // spawn.
  if (::stat(helper.c_str(), &info) == 0) return helper;
  return folder / kBareName;
}

std::filesystem::path locate_prompt() { return locate_prompt(sorvanel_platform::bundle::executable_path()); }

std::expected<std::pair<PromptProcess, MessageStream>, std::error_code> PromptProcess::spawn(
    const std::filesystem::path& program, EndWaits waits) {
  std::array<int, 2> input{-1, -1};
  std::array<int, 2> output{-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the child. The dup2 actions below give it
  // descriptors 0 and 1 without that flag, so of these pipes only those two survive the exec.
  if (::pipe2(input.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  if (::pipe2(output.data(), O_CLOEXEC) != 0) {
    const auto error = last_error();
    close_fd(input[0]);
    close_fd(input[1]);
    return std::unexpected(error);
  }
  auto close_all = [&] {
    for (int& fd : input) close_fd(fd);
    for (int& fd : output) close_fd(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const std::string path = program.string();
  std::array<char*, 2> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  // The child has its own copies now. Keeping output[1] open here would stop the reader from ever
  // seeing the end of the output.
  close_fd(input[0]);
  close_fd(output[1]);
  // From here on the handle owns the child and the write end, so an early exit from this function
  // ends the child through the destructor.
  PromptProcess process(pid, std::exchange(input[1], -1), waits);

  auto [sender, stream] = MessageChannel::open();
  try {
    std::thread(read_messages, output[0], std::move(sender)).detach();
  } catch (const std::system_error&) {
    // No reader: the stream ends at once, and the caller treats the prompt
    // as one that ended.
    close_fd(output[0]);
  }
  return std::pair<PromptProcess, MessageStream>{std::move(process), std::move(stream)};
}

PromptProcess::PromptProcess(PromptProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)), waits_(other.waits_) {}

PromptProcess& PromptProcess::operator=(PromptProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended before its pid and pipe are overwritten, so an
    // assignment can block for the full waits.
    end();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    waits_ = other.waits_;
  }
  return *this;
}

PromptProcess::~PromptProcess() { end(); }

void PromptProcess::end() {
  close_fd(input_);
  if (pid_ <= 0) return;
  // Clearing the member makes a second end() return early. The local pid stays valid for the
  // signals below, because a child keeps its pid until it is reaped.
  const pid_t pid = std::exchange(pid_, -1);
  // True once the child has been reaped (or cannot be waited for).
  auto ended_within = [pid](std::chrono::milliseconds wait) {
    const auto limit = std::chrono::steady_clock::now() + wait;
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      // Zero means the child still runs. An error such as ECHILD means there is nothing to wait
      // for, while EINTR counts as still running.
      if (done == pid || (done < 0 && errno != EINTR)) return true;
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // The program quits when its input closes; one that does not is told to
  // end, then made to.
  if (ended_within(waits_.quit)) return;
  ::kill(pid, SIGTERM);
  if (ended_within(waits_.terminate)) return;
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit. It must still happen, or
  // the child stays a zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<void, std::error_code> PromptProcess::send(const protocol::ToPrompt& message) {
  if (input_ < 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
  const std::string line = protocol::encode_to_prompt(message) + "\n";
  return write_all(input_, line);
}

}  // namespace sorvanel_prompt::client
