/*
 * Gives a service state its one line of display text, and tells whether the caller runs on the
 * process's first thread.
 */
#include "ui/setup/service_state.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Sorvanel::system::extension {

std::string ServiceState::display() const {
  switch (kind) {
    case Kind::Off: return "off";
    case Kind::NeedsApproval: return "needs approval: System Settings → General → Login Items & Extensions";
    case Kind::Enabled: return "enabled";
    case Kind::Stopped: return "stopped";
    case Kind::RestartNeeded: return "restart the Mac to finish";
    case Kind::Failed: return "failed: " + text;
  }
  return "off";
}

// The first thread's id equals the process id; threads started later have ids of their own.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace Sorvanel::system::extension
