// The multicast DNS half of a discovery scan: which service types a scan
// browses, the browsing window, and the device sightings a resolved
// service gives.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/device_kind.h"
#include "core/devices.h"
#include "platform/mdns/browser.h"

namespace sorvanel_agent::local {

using sorvanel_core::device_kind::Mac;
using sorvanel_core::devices::Observation;
namespace mdns = sorvanel_platform::mdns;

// Browsed in every scan, in this order.
inline constexpr std::array<std::string_view, 14> SERVICE_TYPES = {
    "_airplay._tcp.local.",    "_raop._tcp.local.",     "_googlecast._tcp.local.",
    "_spotify-connect._tcp.local.", "_companion-link._tcp.local.", "_homekit._tcp.local.",
    "_hap._tcp.local.",        "_sonos._tcp.local.",    "_device-info._tcp.local.",
    "_workstation._tcp.local.", "_ssh._tcp.local.",     "_smb._tcp.local.",
    "_ipp._tcp.local.",        "_http._tcp.local.",
};

// A scan's type list holds at most this many types.
inline constexpr std::size_t kMaxServiceTypes = 64;

// The time a scan reads and the pauses it takes; tests put a virtual clock here.
struct ScanClock {
  using Clock = mdns::Stream::Clock;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
};

// Whether an announced name joins the type list: a "_" name of at least 12
// bytes ending in "._tcp.local." or "._udp.local.", not yet in the list,
// while the list has room.
bool keep_announced_type(const std::vector<std::string>& list, std::string_view name);

// SERVICE_TYPES followed by the types the network announces within 3 s.
std::vector<std::string> enumerate_service_types(mdns::Browser& browser, const ScanClock& clock);

// The streams of the types whose browse started, in list order.
std::vector<std::unique_ptr<mdns::Stream>> browse_service_types(mdns::Browser& browser,
                                                                const std::vector<std::string>& types);

// The sightings of the services resolved in the next 8 s, in reading order;
// every stream is polled without waiting, once every 200 ms.
std::vector<Observation> collect_service_sightings(std::vector<std::unique_ptr<mdns::Stream>>& streams,
                                                   const Mac& gateway, const ScanClock& clock);

// Stops every type of the list; results are ignored.
void stop_service_browsing(mdns::Browser& browser, const std::vector<std::string>& types);

// One sighting per address of the service (none without addresses).
std::vector<Observation> service_observations(const mdns::ResolvedService& service, const Mac& gateway);

}  // namespace sorvanel_agent::local
