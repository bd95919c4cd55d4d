// The live backend of the filter host: the machine's own connections, taken
// from the kernel's netfilter queue, drive the provider the way flow sources
// do (host.h).
//
// The chains of live/chains.h queue the first packet of every new outgoing
// TCP connection (its SYN) and UDP flow (its first datagrams), IPv4 and IPv6,
// and the packets of the directions the provider still peeks at. One thread
// reads the queue and connection tracking's events, and names each new flow
// by its socket's owner (socket diagnostics, then /proc) when that is one of
// the latest flows' programs; a flow of another goes to one of a few namers,
// which look further. Named,
// it is opened on an in-process Source of a FilterHost. Its packets stay in
// the queue until the host says what becomes of them: allowed or passed
// bytes go on, a flow the host drops is marked blocked (the chains drop the
// rest of it) and its local TCP socket is ended (a UDP socket's later
// datagrams are dropped while it lasts); a flow whose directions all pass
// everything is marked allowed and leaves the queue. Its bytes and its end come from connection tracking
// (accounting on while the filter runs): it ends for the host when both ends
// of a TCP connection have closed it, or when connection tracking forgets it.
//
// Loopback flows are left out unless SORVANEL_LIVE_LOOPBACK=1; flows of the
// filter's own process and of the agent are always let through without the
// provider. Needs CAP_NET_ADMIN in the network namespace.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/netext/host.h"

namespace sorvanel_platform::netext {

struct LiveSettings {
  std::uint16_t queue = 7701;
  bool loopback = false;

  // SORVANEL_LIVE_LOOPBACK=1 takes loopback flows in.
  static LiveSettings from_environment();
};

class LiveHost {
 public:
  ~LiveHost();
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;

  // Lets every held packet go, removes the chains and stops the filter.
  void stop();

  class Impl;
  explicit LiveHost(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// None when the process may change the network's filters (CAP_NET_ADMIN),
// else the one line that says it may not.
std::optional<std::string> missing_network_privileges();

// Starts the filter with its provider on the kernel's queue: removes chains an
// earlier run left, installs its own, binds the queue.
std::expected<std::unique_ptr<LiveHost>, std::string> startLiveFilterMode(std::shared_ptr<FilterDataProvider> provider,
                                                                          LiveSettings settings =
                                                                              LiveSettings::from_environment());

}  // namespace sorvanel_platform::netext
