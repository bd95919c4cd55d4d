// SorvanelExtension: the content-filter system extension. It starts the
// filter with its provider, then the event server, and runs until it is
// told to end (SIGTERM or SIGINT).
//
//   SorvanelExtension           flows from flow sources (the replay)
//   SorvanelExtension --live    this machine's own connections, from the
//                               kernel's queue (root or CAP_NET_ADMIN)
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/memory.h"
#include "extension/event_server.h"
#include "extension/filter_data_provider.h"
#include "extension/names.h"
#include "platform/netext/host.h"
#include "platform/netext/live.h"

int main(int argc, char** argv) {
  bool live = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--live") live = true;
  }
  if (live) {
    if (auto missing = sorvanel_platform::netext::missing_network_privileges()) {
      std::fprintf(stderr, "SorvanelExtension: %s\n", missing->c_str());
      return 1;
    }
  }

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
  auto provider = std::make_shared<sorvanel_extension::FilterDataProvider>();
  std::shared_ptr<sorvanel_platform::netext::FilterHost> host;
  std::unique_ptr<sorvanel_platform::netext::LiveHost> liveHost;
  if (live) {
    auto started = sorvanel_platform::netext::startLiveFilterMode(provider);
    if (!started) {
      log.fault(started.error());
      std::fprintf(stderr, "SorvanelExtension: %s\n", started.error().c_str());
      return 1;
    }
    liveHost = std::move(*started);
  } else {
    auto started = sorvanel_platform::netext::startSystemExtensionMode(provider);
    if (!started) {
      log.fault(started.error());
      return 1;
    }
    host = std::move(*started);
  }
  sorvanel_extension::EventServer::shared().start();

  // Between floods the memory they freed goes back to the system.
  const timespec trimEvery{5, 0};
  while (sigtimedwait(&ending, nullptr, &trimEvery) < 0) sorvanel_core::memory::give_back_freed_memory();
  // The live filter's chains leave with it; the queues and the filter's
  // threads end with the process.
  if (liveHost) liveHost->stop();
  std::_Exit(0);
}
