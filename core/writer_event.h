// What the agent hands its store writer: one Event per thing it learned
// about a flow or about DNS names.
#pragma once

#include <cstdint>
#include <string>

#include "core/net/ip.h"

namespace sorvanel_core::event {

// One address record of a DNS answer.
struct DnsAnswer {
  // The name that resolved.
  std::string name;
  // Time to live in seconds.
  std::uint32_t ttl = 0;
  // The address it resolved to.
  net::IpAddr addr;

  friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

}  // namespace sorvanel_core::event
