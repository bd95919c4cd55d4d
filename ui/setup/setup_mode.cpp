/*
 * Runs one setup request from the command line and turns its outcome into an exit code. The
 * request's callback prints the states it receives and records the first final one. A loop on the
 * calling thread polls the manager until that code is set, nothing is pending or the limit has
 * passed.
 */
#include "ui/setup/setup_mode.h"

#include <iostream>
#include <thread>

#include "ui/setup/agent_service.h"

namespace Sorvanel::system::extension {

SetupClock SetupClock::real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

int setup_command(const std::optional<std::string>& argument, System& system, std::ostream& out, std::ostream& err,
                  const SetupClock& clock, std::chrono::seconds limit) {
  if (!is_main_thread()) return 1;
  if (!argument || (*argument != "status" && *argument != "activate")) {
    err << "usage: Sorvanel --setup status | activate\n";
    return 2;
  }
  const bool activate = *argument == "activate";
  if (!activate) out << "Background service: " << agent_service_state(system.service).display() << '\n' << std::flush;

  std::optional<int> code;
  system.extensions.request(activate ? RequestKind::InstallAndEnable : RequestKind::Status,
                            callback([&](ServiceState state) {
                              out << state.display() << '\n' << std::flush;
                              // A needed approval does not end an activation: the user may still
                              // grant it, so no code is set and the loop waits for a later state.
                              if (activate && state.is(ServiceState::Kind::NeedsApproval)) return;
                              if (!code) code = state.is(ServiceState::Kind::Failed) ? 1 : 0;
                            }));
  const auto deadline = clock.now() + limit;
  while (!code) {
    system.manager.poll();
    // Looked at again before the deadline, because the poll may have run the callback; an answer
    // that comes in the last round counts over the timeout.
    if (code) break;
    if (clock.now() >= deadline) {
      err << "Gave up waiting for the extension after " << limit.count() << " seconds\n";
      return 1;
    }
    if (!system.manager.pending()) return 0;  // nothing more can come
    clock.sleep(std::chrono::milliseconds(50));
  }
  return *code;
}

int setup_main(const std::optional<std::string>& argument) {
  if (!is_main_thread()) return 1;
  // A bad argument touches nothing of the system.
  if (!argument || (*argument != "status" && *argument != "activate")) {
    std::cerr << "usage: Sorvanel --setup status | activate\n";
    return 2;
  }
  const auto system = current();
  return setup_command(argument, *system, std::cout, std::cerr);
}

}  // namespace Sorvanel::system::extension
