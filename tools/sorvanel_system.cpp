// sorvanel-system: plays the user and the system for the programs'
// system-extension, filter, login-item and workspace requests, on the
// shared system state (SORVANEL_SYSTEM_STATE, or --state FILE first).
//
//   approve-extension | deny-extension [TEXT]    the user's answer to the extension
//   allow-filtering | refuse-filtering           the user's answer to the filter question
//   approve-login-item                           switch the agent on in the background
//   restart                                      restart the machine
//   front BUNDLE-ID                              make an application the frontmost
//   kickstart [-k] [TARGET]                      restart the agent (as launchctl does)
//   need-restart | fail-filter-load TEXT | fail-register TEXT    arrange what the system does next
//   show                                         print the state
//   supervise BUNDLE                             run the bundle's agent while its login item is on
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/login_items/service.h"
#include "platform/login_items/supervisor.h"
#include "platform/sysext/state.h"

namespace {

namespace sysext = sorvanel_platform::sysext;

std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

int usage() {
  std::fputs(
      "usage: sorvanel-system [--state FILE] approve-extension | deny-extension [TEXT] | allow-filtering |\n"
      "       refuse-filtering | approve-login-item | restart | front BUNDLE-ID | kickstart [-k] [TARGET] |\n"
      "       need-restart | fail-filter-load TEXT | fail-register TEXT | show | supervise BUNDLE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path file = sysext::default_state_file();
  if (args.size() >= 2 && args[0] == "--state") {
    file = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  auto store = std::make_shared<sysext::FileStore>(file);
  const std::string& command = args[0];
  const std::string argument = args.size() > 1 ? args[1] : std::string();

  if (command == "show") {
    std::cout << sysext::to_json(store->read()).dump(2) << '\n';
    return 0;
  }
  if (command == "supervise") {
    if (argument.empty()) return usage();
    ::signal(SIGTERM, on_signal);
    ::signal(SIGINT, on_signal);
    sorvanel_platform::login_items::Supervisor supervisor(store,
                                                          sorvanel_platform::login_items::agent_in_bundle(argument));
    supervisor.run(stopping);
    return 0;
  }
  if (command == "kickstart") {
    const auto error = sorvanel_platform::login_items::Service(store).kickstart();
    if (error) std::fprintf(stderr, "sorvanel-system: %s\n", error->c_str());
    return error ? 1 : 0;
  }

  std::function<void(sysext::SystemState&)> change;
  if (command == "approve-extension") {
    change = sysext::act::approve_extension;
  } else if (command == "deny-extension") {
    change = [argument](sysext::SystemState& s) { sysext::act::deny_extension(s, argument); };
  } else if (command == "allow-filtering") {
    change = sysext::act::allow_filtering;
  } else if (command == "refuse-filtering") {
    change = sysext::act::refuse_filtering;
  } else if (command == "approve-login-item") {
    change = sysext::act::approve_login_item;
  } else if (command == "restart") {
    change = sysext::act::restart;
  } else if (command == "front" && !argument.empty()) {
    change = [argument](sysext::SystemState& s) { sysext::act::set_frontmost(s, argument); };
  } else if (command == "need-restart") {
    change = [](sysext::SystemState& s) { s.extension.needs_restart = true; };
  } else if (command == "fail-filter-load") {
    change = [argument](sysext::SystemState& s) { s.filter.load_error = argument; };
  } else if (command == "fail-register") {
    change = [argument](sysext::SystemState& s) { s.login_item.register_error = argument; };
  } else {
    return usage();
  }
  if (const auto result = store->update(change); !result) {
    std::fprintf(stderr, "sorvanel-system: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
