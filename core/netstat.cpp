#include "core/netstat.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <fstream>

namespace sorvanel_core::netstat {

namespace {

std::optional<std::uint64_t> read_counter(const std::string& iface, const char* name) {
  std::ifstream in("/sys/class/net/" + iface + "/statistics/" + name);
  std::uint64_t v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

}  // namespace

Counters interface_counters() {
  Counters out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // One link-layer entry per interface.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const std::string name = a->ifa_name;
    const auto rx = read_counter(name, "rx_bytes");
    const auto tx = read_counter(name, "tx_bytes");
    if (rx && tx) out[name] = {*rx, *tx};
  }
  freeifaddrs(list);
  return out;
}

RateMeter::RateMeter() : RateMeter(std::chrono::steady_clock::now, interface_counters) {}

RateMeter::RateMeter(Clock clock, Sampler sampler)
    : clock_(std::move(clock)), sampler_(std::move(sampler)) {}

std::optional<std::pair<double, double>> RateMeter::rates() {
  const auto now = clock_();
  Counters sample = sampler_();
  std::optional<std::pair<double, double>> result;
  if (previous_) {
    const double seconds = std::chrono::duration<double>(now - previous_->first).count();
    if (seconds > 0) {
      std::uint64_t in = 0, out = 0;
      for (const auto& [name, counters] : sample) {
        const auto it = previous_->second.find(name);
        if (it == previous_->second.end()) continue;
        in += counters.first - it->second.first;
        out += counters.second - it->second.second;
      }
      result = std::pair(static_cast<double>(in) / seconds, static_cast<double>(out) / seconds);
    }
  }
  previous_ = std::pair(now, std::move(sample));
  return result;
}

}  // namespace sorvanel_core::netstat
