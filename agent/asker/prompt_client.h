// The agent's end of the prompt program: where the program is found, the
// child process with a pipe on its standard input and output, one JSON line
// per message written to it, and a reader thread per process that turns
// its output lines into a stream of messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/channel.h"
#include "prompt/protocol.h"

namespace sorvanel_prompt::client {

using MessageChannel = sorvanel_core::Channel<protocol::FromPrompt>;
// Ends (Closed) once the process's output has ended and every message
// before it was taken.
using MessageStream = MessageChannel::Receiver;

// Where the agent running as `executable` finds the prompt: the program in
// its bundle's Helpers folder when something is there, else
// "sorvanel-prompt" beside the executable; the bare name (looked up on
// PATH) when the executable is unknown.
std::filesystem::path locate_prompt(const std::optional<std::filesystem::path>& executable);
// The same for the running program.
std::filesystem::path locate_prompt();

// How long dropping a process waits: for the program to quit once its
// input is closed, then, after SIGTERM, before SIGKILL.
struct EndWaits {
  std::chrono::milliseconds quit{5000};
  std::chrono::milliseconds terminate{2000};
};

// One running prompt program. Dropping it closes the program's input and
// waits until the program has ended: one that does not quit within the
// waits is sent SIGTERM and then SIGKILL, so none outlives its handle.
class PromptProcess {
 public:
  // Starts the program without arguments (a name without "/" is looked up
  // on PATH), its standard error shared with ours.
  static std::expected<std::pair<PromptProcess, MessageStream>, std::error_code> spawn(
      const std::filesystem::path& program, EndWaits waits = {});

  PromptProcess(PromptProcess&& other) noexcept;
  PromptProcess& operator=(PromptProcess&& other) noexcept;
  PromptProcess(const PromptProcess&) = delete;
  PromptProcess& operator=(const PromptProcess&) = delete;
  ~PromptProcess();

  // Writes the message as one line. A program that has gone gives the
  // broken-pipe error (the agent ignores SIGPIPE).
  std::expected<void, std::error_code> send(const protocol::ToPrompt& message);

  pid_t pid() const { return pid_; }

 private:
  PromptProcess(pid_t pid, int input, EndWaits waits) : pid_(pid), input_(input), waits_(waits) {}
  void end();

  pid_t pid_ = -1;
  // -1 once closed.
  int input_ = -1;
  EndWaits waits_;
};

}  // namespace sorvanel_prompt::client
