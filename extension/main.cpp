// SorvanelExtension: the content-filter system extension. It starts the
// filter with its provider, then the event server, and runs until it is
// told to end (SIGTERM or SIGINT).
#include <signal.h>

#include <cstdlib>

#include "core/memory.h"
#include "extension/event_server.h"
#include "extension/filter_data_provider.h"
#include "extension/names.h"
#include "platform/netext/host.h"

int main() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  // Every thread started from here on leaves these signals to sigwait.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // Every flow's frames, tasks and events are allocated on one thread and
  // freed on another, a few megabytes a second: memory handed back to the
  // system at once was mapped and faulted in again moments later.
  sorvanel_core::memory::keep_freed_memory();

  const auto& log = sorvanel_extension::extension_log();
  auto host = sorvanel_platform::netext::startSystemExtensionMode(
      std::make_shared<sorvanel_extension::FilterDataProvider>());
  if (!host) {
    log.fault(host.error());
    return 1;
  }
  sorvanel_extension::EventServer::shared().start();

  int signal = 0;
  sigwait(&ending, &signal);
  // The queues and the filter's threads end with the process.
  std::_Exit(0);
}
