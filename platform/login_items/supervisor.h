// Our stand-in for the system's service manager: while the agent's login
// item is registered and approved it runs the agent program and starts it
// again when it ends; a kickstart stops the running agent and starts it
// anew; when the login item goes it stops the agent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysext/state.h"

namespace sorvanel_platform::login_items {

// The agent program inside an application bundle.
std::filesystem::path agent_in_bundle(const std::filesystem::path& bundle);

class Supervisor {
 public:
  Supervisor(std::shared_ptr<sysext::Store> store, std::filesystem::path agent,
             std::vector<std::string> arguments = {});
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // One look at the state and the child: starts, restarts or stops it.
  void step();
  // step() every `period` until `stop` is set; stops the agent at the end.
  void run(const std::atomic<bool>& stop, std::chrono::milliseconds period = std::chrono::milliseconds(100));

  pid_t agent_pid() const { return child_; }
  // How many times the agent was started.
  unsigned starts() const { return starts_; }

 private:
  void start();
  void stop_child();

  std::shared_ptr<sysext::Store> store_;
  std::filesystem::path agent_;
  std::vector<std::string> arguments_;
  pid_t child_ = -1;
  unsigned starts_ = 0;
  std::uint64_t kickstarts_ = 0;
  bool seen_ = false;
};

}  // namespace sorvanel_platform::login_items
