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
  // system at once was mapped and faulted in again moments later. With an
  // arena for each of the filter's many threads, each arena kept the most it
  // ever held, and every flood left the process larger: a few arenas, each
  // keeping a few megabytes, hold it within bounds.
  sorvanel_core::memory::keep_freed_memory(4, std::size_t{8} << 20);

  const auto& log = sorvanel_extension::extension_log();
  auto host = sorvanel_platform::netext::startSystemExtensionMode(
      std::make_shared<sorvanel_extension::FilterDataProvider>());
  if (!host) {
    log.fault(host.error());
    return 1;
  }
  sorvanel_extension::EventServer::shared().start();

  // Between floods the memory they freed goes back to the system.
  const timespec trimEvery{5, 0};
  while (sigtimedwait(&ending, nullptr, &trimEvery) < 0) sorvanel_core::memory::give_back_freed_memory();
  // The queues and the filter's threads end with the process.
  std::_Exit(0);
}
