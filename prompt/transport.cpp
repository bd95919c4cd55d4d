#include "prompt/transport.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "prompt/demo.h"
#include "prompt/line_reader.h"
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
  protocol::LineReader lines(in_fd);
  while (true) {
    const auto next = lines.next();
    if (next.kind == protocol::LineReader::Kind::End) return;
    if (next.kind == protocol::LineReader::Kind::TooLong) {
      write_all(err_fd, protocol::too_long_message_line(protocol::kLongestLine));
      continue;
    }
    // Text that is not UTF-8 is a read error: the input is over.
    if (const std::size_t text = protocol::utf8_prefix(next.line); text != next.line.size()) {
      write_all(err_fd, protocol::not_text_line(text));
      return;
    }
    const std::string_view line = without_line_end(next.line);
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
