// Where a destination is: the internet, the local network, or discovery
// (broadcast, multicast, service discovery and DNS) traffic.
#pragma once

#include <cstdint>

#include "core/net/ip.h"
#include "core/networks/local_networks.h"
#include "core/rules/types.h"

namespace sorvanel_core::report {

// Numbered as the reports and the database store it; rule destinations
// number their scopes otherwise (see rule_scope).
enum class Scope : std::uint8_t {
  Internet = 0,
  Local = 1,
  Discovery = 2,
};

// The scope of an address. IPv4 and IPv4-mapped IPv6 are judged by their
// IPv4 bytes; an IPv6 address in one of the machine's own /64 networks is
// local.
Scope scope_of(const net::IpAddr& addr, const networks::LocalNetworks& local);

// The same scope in the numbering of rule destinations.
rules::types::DestScope rule_scope(Scope s);

}  // namespace sorvanel_core::report
