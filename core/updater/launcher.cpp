/*
 * Spawns the updater's executable and hands back a Child that holds nothing but its pid. The
 * caller then collects the end of the process through wait, which blocks, or poll, which does not.
 * Either one reaps the child when it yields a status; after that the pid can belong to another
 * process, so kill must not follow.
 */
#include "core/updater/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sorvanel_core::updater {

namespace {

constexpr const char* kUpdaterInBundle =
    "Contents/Library/LoginItems/SorvanelAgent.app/Contents/Helpers/SorvanelUpdater.app/"
    "Contents/MacOS/SorvanelUpdater";

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::filesystem::path executable_in(const std::filesystem::path& app_bundle) {
  // A trailing "/" on the bundle gives the same path.
  std::string bundle = app_bundle.string();
  while (bundle.size() > 1 && bundle.ends_with('/')) bundle.pop_back();
  return std::filesystem::path(bundle) / kUpdaterInBundle;
}

std::expected<int, std::string> Child::wait() {
  int status = 0;
  // A caught signal can interrupt waitpid while the child still runs, so EINTR starts the wait
  // again.
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("Waiting for the updater failed: " + errno_text(errno));
  }
  // Still encoded: on Linux exit code 2 arrives as 512, to be read with WIFEXITED and WEXITSTATUS.
  return status;
}

std::expected<std::optional<int>, std::string> Child::poll() {
  int status = 0;
  while (true) {
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) return status;
    if (got == 0) return std::nullopt;
    if (errno != EINTR) {
      return std::unexpected("Waiting for process " + std::to_string(pid_) + " failed: " + errno_text(errno));
    }
  }
}

// The leading :: reaches the system call; a bare kill would name this member.
void Child::kill() { ::kill(pid_, SIGKILL); }

std::expected<Child, std::string> start(const std::filesystem::path& app_bundle) {
  const std::string exe = executable_in(app_bundle).string();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Process group 0: the child leads a group of its own.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, so the message below is built
  // from rc.
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("Starting " + exe + " failed: " + errno_text(rc));
  return Child(pid);
}

}  // namespace sorvanel_core::updater
