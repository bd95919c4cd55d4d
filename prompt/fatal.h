// Stopping the prompt on a fault it can't go on from.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace sorvanel_prompt {

// Writes "sorvanel-prompt: {message}" on standard error and aborts.
[[noreturn]] inline void fatal(std::string_view message) {
  const std::string line = "sorvanel-prompt: " + std::string(message) + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace sorvanel_prompt
