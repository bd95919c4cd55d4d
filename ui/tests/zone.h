// Pins the local time zone for one test and puts the old one back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Sorvanel::testing {

// Central European time with its summer time (last Sunday of March 02:00 to
// last Sunday of October 03:00), spelled out so that no zone database is
// needed.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class PinnedZone {
 public:
  explicit PinnedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~PinnedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace Sorvanel::testing
