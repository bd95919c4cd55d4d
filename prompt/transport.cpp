#include "prompt/transport.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "prompt/demo.h"
#include "prompt/utf8.h"

namespace sorvanel_prompt::transport {

namespace {

using protocol::FromPrompt;
using protocol::ToPrompt;

// Writes all of `data`; false when the descriptor fails (a closed pipe, for
// one), in which case part of it may have been written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

[[noreturn]] void fatal(std::string_view message) {
  write_all(STDERR_FILENO, "sorvanel-prompt: " + std::string(message) + "\n");
  std::abort();
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// process. Blocked on the writing thread, the write fails with EPIPE instead;
// the signal is directed at that thread and stays pending there, harmless.
void block_sigpipe_on_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

template <typename Body>
void start_detached(std::string_view what, Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fatal("failed to start the " + std::string(what) + " thread: " + e.what());
  }
}

// Splits a byte stream into lines. Lines have no length limit; a line is
// read in chunks until its "\n" turns up.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line with its "\n" (the last line of the input may lack one);
  // none at the end of input or on a read error. The view lasts until the
  // next call.
  std::optional<std::string_view> next() {
    while (true) {
      const void* newline = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
      if (newline != nullptr) {
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1;
        return take(end);
      }
      scanned_ = buffer_.size();
      if (failed_) return std::nullopt;
      if (ended_) {
        if (start_ == buffer_.size()) return std::nullopt;
        return take(buffer_.size());
      }
      fill();
    }
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  std::string_view take(std::size_t end) {
    const std::string_view line(buffer_.data() + start_, end - start_);
    start_ = scanned_ = end;
    return line;
  }

  void fill() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_.data() + old_size, kChunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) ended_ = true;
    if (n < 0) failed_ = true;
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // how far a "\n" has been looked for
  bool ended_ = false;
  bool failed_ = false;
};

// The line without its "\n" and, only when there was one, a "\r" before it.
std::string_view without_line_end(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool demo_requested(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (arg == "--demo") return true;
  }
  return false;
}

TransportPair start_transport(std::span<const std::string_view> args) {
  return demo_requested(args) ? start_demo_transport() : start_stdio_transport();
}

void read_prompt_input(int in_fd, int err_fd, QuestionSender questions) {
  block_sigpipe_on_this_thread();
  LineReader lines(in_fd);
  while (const auto raw = lines.next()) {
    // Text that is not UTF-8 is a read error: the input is over.
    if (!protocol::is_valid_utf8(*raw)) return;
    const std::string_view line = without_line_end(*raw);
    auto message = protocol::decode_to_prompt(line);
    if (!message) {
      write_all(err_fd, protocol::unreadable_message_line(line, message.error()));
      continue;
    }
    // The message loop is gone: nobody is left to read.
    if (!questions.send(std::move(*message))) return;
  }
}

void write_prompt_output(int out_fd, AnswerReceiver answers,
                         std::optional<QuestionSender> demo_questions) {
  block_sigpipe_on_this_thread();
  while (auto message = answers.recv()) {
    std::string line = protocol::encode_from_prompt(*message);
    line += '\n';
    // A failed write loses this message; the next one is tried all the same.
    write_all(out_fd, line);
    // In demo mode the first answer or dismissal closes the question
    // channel, which ends the program once the demo question is taken.
    if (demo_questions && !std::holds_alternative<protocol::Ready>(*message)) demo_questions.reset();
  }
}

TransportPair start_stdio_transport(StdioFds fds) {
  auto [question_sender, question_receiver] = sorvanel_core::Channel<ToPrompt>::open();
  start_detached("reader", [fds, questions = std::move(question_sender)]() mutable {
    read_prompt_input(fds.in, fds.err, std::move(questions));
  });
  auto [answer_sender, answer_receiver] = sorvanel_core::Channel<FromPrompt>::open();
  start_detached("writer", [fds, answers = std::move(answer_receiver)]() mutable {
    write_prompt_output(fds.out, std::move(answers));
  });
  return TransportPair{.questions = std::move(question_receiver), .answers = std::move(answer_sender)};
}

TransportPair start_demo_transport(int out_fd) {
  auto [question_sender, question_receiver] = sorvanel_core::Channel<ToPrompt>::open();
  if (!question_sender.send(ToPrompt{.questions = {demo::question()}})) {
    fatal("the receiver is held right here");
  }
  auto [answer_sender, answer_receiver] = sorvanel_core::Channel<FromPrompt>::open();
  start_detached("demo writer", [out_fd, answers = std::move(answer_receiver),
                                 questions = std::move(question_sender)]() mutable {
    write_prompt_output(out_fd, std::move(answers), std::move(questions));
  });
  return TransportPair{.questions = std::move(question_receiver), .answers = std::move(answer_sender)};
}

}  // namespace sorvanel_prompt::transport
