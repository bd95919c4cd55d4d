// The machine's network throughput: byte counters of its interfaces sampled
// on each call, as rates over the time since the previous call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace sorvanel_core::netstat {

// Received and sent byte counters per interface name.
using Counters = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// The counters of every interface under `sysfs`/class/net that is up and
// not virtual (loopback, bridges, veths, tunnels: the devices under
// `sysfs`/devices/virtual/net); an empty sample when they cannot be listed.
Counters interface_counters(const std::filesystem::path& sysfs = "/sys");

class RateMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sampler = std::function<Counters()>;

  RateMeter();
  // For tests: another clock and another source of counters.
  RateMeter(Clock clock, Sampler sampler);

  // Bytes received and sent per second since the previous call; none on the
  // first call and whenever no time has passed. A counter that went back
  // (reset) adds 0; interfaces in only one sample add nothing.
  std::optional<std::pair<double, double>> rates();

 private:
  Clock clock_;
  Sampler sampler_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, Counters>> previous_;
};

}  // namespace sorvanel_core::netstat
