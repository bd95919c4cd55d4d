// Starting the updater helper from inside the application bundle, detached:
// no arguments, every standard stream on the null device, and a process
// group of its own. Keeping to one running updater is the updater's job.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvanel_core::updater {

// The updater's executable inside the application bundle.
std::filesystem::path executable_in(const std::filesystem::path& app_bundle);

// A started child process. The caller waits for it (and so reaps it).
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Waits for the child to end; its wait status, or the error of waitpid.
  std::expected<int, std::string> wait();
  // Its wait status when it has ended, none while it runs; the error of
  // waitpid otherwise. Once it gave a status the child is gone.
  std::expected<std::optional<int>, std::string> poll();
  // Sends it SIGKILL; the caller still waits for it.
  void kill();

 private:
  pid_t pid_;
};

// Starts the updater of the bundle `app_bundle` (the "Sorvanel.app" folder)
// and returns at once; the error of the start otherwise.
std::expected<Child, std::string> start(const std::filesystem::path& app_bundle);

}  // namespace sorvanel_core::updater
