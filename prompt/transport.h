// The prompt's transport: background threads that keep the blocking reads of
// standard input and writes of standard output away from the UI thread, and
// the two channels that join them with the message loop.
//
// The stdio transport reads `ToPrompt` lines from standard input on a reader
// thread and writes `FromPrompt` lines to standard output on a writer thread.
// The demo transport queues the one built-in question instead, never reads
// standard input, and closes the question channel once the first answer or
// dismissal has been written, which ends the program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/channel.h"
#include "prompt/protocol.h"

namespace sorvanel_prompt::transport {

using QuestionSender = sorvanel_core::Channel<protocol::ToPrompt>::Sender;
using QuestionReceiver = sorvanel_core::Channel<protocol::ToPrompt>::Receiver;
using AnswerSender = sorvanel_core::Channel<protocol::FromPrompt>::Sender;
using AnswerReceiver = sorvanel_core::Channel<protocol::FromPrompt>::Receiver;

// What a transport hands to the application: the receiving end of the
// question channel and a sending end of the answer channel.
struct TransportPair {
  QuestionReceiver questions;
  AnswerSender answers;
};

// The file descriptors a transport uses; tests give pipes.
struct StdioFds {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Whether any argument, the program path included, is exactly "--demo".
bool demo_requested(std::span<const std::string_view> args);

// Starts the demo transport when `--demo` is among the arguments, else the
// stdio transport.
TransportPair start_transport(std::span<const std::string_view> args);

// Starts the detached reader and writer threads on the given descriptors.
// A thread that can't be started stops the program.
TransportPair start_stdio_transport(StdioFds fds = {});

// Queues the demo question and starts the detached demo writer thread.
TransportPair start_demo_transport(int out_fd = 1);

// The reader thread's body: reads lines from `in_fd` until the end of input,
// a read error, text that is not valid UTF-8 (reported on `err_fd`) or the
// loss of the message loop. Each line that decodes is sent as one
// `ToPrompt`; a line that does not, or that is longer than
// `protocol::kLongestLine`, is reported on `err_fd` and skipped.
void read_prompt_input(int in_fd, int err_fd, QuestionSender questions);

// The writer thread's body: writes each `FromPrompt` as one line on `out_fd`
// until every answer sender is gone. A failed write loses that message only.
// With `demo_questions` (the demo variant), that last question sender is
// released once an answer or a dismissal has been written.
void write_prompt_output(int out_fd, AnswerReceiver answers,
                         std::optional<QuestionSender> demo_questions = std::nullopt);

}  // namespace sorvanel_prompt::transport
