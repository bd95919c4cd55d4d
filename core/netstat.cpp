/*
 * Reads byte counters of network interfaces from sysfs and turns successive samples into rates.
 * interface_counters takes one snapshot; RateMeter gets snapshots through its sampler and divides
 * their growth by the time between them. The last sample and its time are kept from call to call
 * without a lock, so callers sharing a meter need to take turns and shorten each other's
 * intervals.
 */
#include "core/netstat.h"

#include <net/if.h>

#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sorvanel_core::netstat {

namespace {

namespace fs = std::filesystem;

// Reads the file's first word, which has to be a number to its last character: "12x", an
// overflowing value or an unreadable file gives none.
std::optional<std::uint64_t> read_number(const fs::path& file, int base) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::string_view digits = text;
  // from_chars does not accept the prefix itself: "0x1003" is read as "1003" in base 16.
  if (base == 16 && (digits.starts_with("0x") || digits.starts_with("0X"))) digits.remove_prefix(2);
  std::uint64_t v = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

Counters interface_counters(const fs::path& sysfs) {
  Counters out;
  std::error_code ec;
  // Resolved like the device paths below, as the two are compared; the weak form also accepts a
  // directory that does not exist.
  const fs::path virtual_devices = fs::weakly_canonical(sysfs / "devices/virtual/net", ec);
  if (ec) return out;
  for (auto it = fs::directory_iterator(sysfs / "class/net", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // Separate from `ec`, so that an interface vanishing during the walk is skipped instead of
    // ending the loop.
    std::error_code own;
    const fs::path device = fs::canonical(it->path(), own);
    // Bridges, veths, tunnels and the loopback carry traffic that the real
    // interfaces count already.
    if (own || device.parent_path() == virtual_devices) continue;
    const auto flags = read_number(device / "flags", 16);
    if (!flags || !(*flags & IFF_UP) || (*flags & IFF_LOOPBACK)) continue;
    const auto rx = read_number(device / "statistics/rx_bytes", 10);
    const auto tx = read_number(device / "statistics/tx_bytes", 10);
    if (rx && tx) out[it->path().filename().string()] = {*rx, *tx};
  }
  return out;
}

RateMeter::RateMeter() : RateMeter(std::chrono::steady_clock::now, [] { return interface_counters(); }) {}

RateMeter::RateMeter(Clock clock, Sampler sampler)
    : clock_(std::move(clock)), sampler_(std::move(sampler)) {}

std::optional<std::pair<double, double>> RateMeter::rates() {
  const auto now = clock_();
  Counters sample = sampler_();
  std::optional<std::pair<double, double>> result;
  if (previous_) {
    const double seconds = std::chrono::duration<double>(now - previous_->first).count();
    if (seconds > 0) {
      // A counter that went back was started again (the interface was
      // created anew, its driver reset): it adds nothing this time.
      auto grown = [](std::uint64_t now_count, std::uint64_t then) {
        // The counts are unsigned: subtracting a larger earlier one would wrap to an enormous
        // growth.
        return now_count >= then ? now_count - then : 0;
      };
      std::uint64_t in = 0, out = 0;
      for (const auto& [name, counters] : sample) {
        const auto it = previous_->second.find(name);
        // A new interface has no earlier count; its whole total would otherwise show up as a
        // burst.
        if (it == previous_->second.end()) continue;
        in += grown(counters.first, it->second.first);
        out += grown(counters.second, it->second.second);
      }
      // A counter going from 1,000,000 to 1,500,000 in 2 seconds gives 250,000 bytes per second.
      result = std::pair(static_cast<double>(in) / seconds, static_cast<double>(out) / seconds);
    }
  }
  // Comes last, because it moves the sample the loop above reads, and runs even without a result,
  // so the first call sets the base for the second.
  previous_ = std::pair(now, std::move(sample));
  return result;
}

}  // namespace sorvanel_core::netstat
