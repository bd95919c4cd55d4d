/*
 * Decides whether to reduce motion. The environment is asked first, and a value there settles it
 * without starting a process. Otherwise a child process prints the setting into a pipe, which is
 * read until it ends, and the text is compared with "false". A child that fails or stays silent
 * counts as no request.
 */
#include "platform/workspace/motion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace sorvanel_platform::workspace {

namespace {

// The most the program may take before its answer counts as none.
constexpr int kWaitMs = 2'000;

// The standard output of `command`, or none when it could not be started
// or did not end well in time.
std::optional<std::string> output_of(std::vector<std::string> command) {
  int out[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
  // write end would hold back the end of file. The copy made by dup2 for the child's output does
  // not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, or the read below would never see the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (started != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  bool timed_out = false;
  char buffer[256];
  for (;;) {
    pollfd fd{out[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, kWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 4096) break;  // no answer to this question is that long
  }
  ::close(out[0]);
  // The kill comes before the wait, which would otherwise last as long as the stuck program.
  // Waiting is needed in either case to collect the child.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::string> animations_command() { return {"gsettings", "get", kInterfaceSchema, kAnimationsKey}; }

// "false\n" is trimmed to "false" and matches; "true" or empty text does not.
bool reduce_motion_of(std::string_view printed) {
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' ')) printed.remove_suffix(1);
  return printed == "false";
}

std::optional<bool> reduce_motion_override() {
  const char* value = std::getenv("SORVANEL_REDUCE_MOTION");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string_view v(value);
  return !(v == "0" || v == "false" || v == "no" || v == "off");
}

bool reduce_motion() {
  // This tests whether an override exists, not its value: "0" returns false here without asking
  // the desktop.
  if (const std::optional<bool> forced = reduce_motion_override()) return *forced;
  const std::optional<std::string> printed = output_of(animations_command());
  return printed && reduce_motion_of(*printed);
}

}  // namespace sorvanel_platform::workspace
