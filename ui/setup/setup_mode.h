// The window app's setup mode without a window: "--setup status" prints the
// agent's and the extension's state, "--setup activate" installs the
// extension and switches the filter on.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "ui/setup/system.h"

namespace Sorvanel::system::extension {

// How long activate waits for the user before it gives up.
inline constexpr std::chrono::seconds kSetupTimeLimit{600};

struct SetupClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static SetupClock real();
};

// The mode's run; the result is the exit code (0, 1 on a failure or when
// not on the main thread or out of time, 2 on a bad argument).
int setup_command(const std::optional<std::string>& argument, System& system, std::ostream& out, std::ostream& err,
                  const SetupClock& clock = SetupClock::real(), std::chrono::seconds limit = kSetupTimeLimit);

// The mode for the running program, on the session's system, printing to
// standard output and standard error.
int setup_main(const std::optional<std::string>& argument);

}  // namespace Sorvanel::system::extension
