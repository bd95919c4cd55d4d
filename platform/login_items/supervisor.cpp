/*
 * Keeps one agent process in line with the login item's state by polling. Each step reads the
 * state, reaps a child that has ended, then stops or starts the agent as needed. child_ is
 * positive just while there is a child to wait for, and start, stop_child and step all rely on
 * that.
 */
#include "platform/login_items/supervisor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace sorvanel_platform::login_items {

std::filesystem::path agent_in_bundle(const std::filesystem::path& bundle) {
  return bundle / "Contents/Library/LoginItems/SorvanelAgent.app/Contents/MacOS/SorvanelAgent";
}

Supervisor::Supervisor(std::shared_ptr<sysext::Store> store, std::filesystem::path agent,
                       std::vector<std::string> arguments)
    : store_(std::move(store)), agent_(std::move(agent)), arguments_(std::move(arguments)) {}

Supervisor::~Supervisor() { stop_child(); }

void Supervisor::start() {
  std::vector<std::string> text{agent_.string()};
  text.insert(text.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  // argv points into the strings of text, so text must stay unchanged until the spawn is done.
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, agent_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "Cannot start %s\n", agent_.c_str());
    // With no child recorded, the next step tries again.
    child_ = -1;
    return;
  }
  child_ = pid;
  starts_ += 1;
}

void Supervisor::stop_child() {
  // kill() takes zero and negative numbers as process groups or as every process it may signal, so
  // they must not reach it.
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  // The agent gets a moment to end on its own, then it is killed.
  for (int i = 0; i < 50; ++i) {
    // Polls up to 50 times, 20 ms apart, so the agent has about one second before SIGKILL.
    if (::waitpid(child_, nullptr, WNOHANG) == child_) {
      child_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
}

void Supervisor::step() {
  const sysext::SystemState s = store_->read();
  const bool wanted = s.login_item.registered && s.login_item.approved;
  if (child_ > 0) {
    const pid_t ended = ::waitpid(child_, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended.
    if (ended == child_ || (ended < 0 && errno == ECHILD)) child_ = -1;
  }
  if (!wanted) {
    stop_child();
    // Takes over the count while the agent is not wanted, so an old kickstart causes no restart
    // later.
    kickstarts_ = s.login_item.kickstarts;
    seen_ = true;
    return;
  }
  // Only a difference matters: a count going from 2 to 5 between two steps gives one restart.
  if (seen_ && s.login_item.kickstarts != kickstarts_) stop_child();
  kickstarts_ = s.login_item.kickstarts;
  seen_ = true;
  if (child_ <= 0) start();
}

void Supervisor::run(const std::atomic<bool>& stop, std::chrono::milliseconds period) {
  while (!stop.load()) {
    step();
    std::this_thread::sleep_for(period);
  }
  stop_child();
}

}  // namespace sorvanel_platform::login_items
