// What the system's own tables say about the local network: the default
// gateway's address and MAC (the network's identity), the ARP and IPv6
// neighbour tables, and the merge of a scan's sightings into one per address.
// The texts read are the output of the macOS tools route, arp and ndp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/local/browse.h"
#include "core/net/ip.h"

namespace sorvanel_agent::local {

using sorvanel_core::net::IpAddr;

// The lines of a tool's output, each trimmed of white space at both ends.
std::vector<std::string_view> output_lines(std::string_view output);

// Six ":"-separated hex groups of one or more digits, each at most 255.
std::optional<Mac> parse_mac(std::string_view text);
// "? (192.168.1.4) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]".
std::optional<std::pair<IpAddr, Mac>> parse_arp_line(std::string_view line);
// "fe80::1%en0 0:1a:2b:3c:4d:5e en0 23h59m58s S R".
std::optional<std::pair<IpAddr, Mac>> parse_ndp_line(std::string_view line);

// The address on the first "gateway:" line of `route -n get default`.
std::optional<std::string> gateway_address(std::string_view route_output);
// The MAC after the first " at " of `arp -n <gateway>`.
std::optional<Mac> gateway_mac(std::string_view arp_output);

// `arp -an` and then `ndp -an`, without multicast addresses and group MACs;
// a later line for an address replaces an earlier one.
std::map<IpAddr, Mac> neighbour_macs(std::string_view arp_output, std::string_view ndp_output);

// One sighting per address, in the order addresses first appear: the best
// named sighting (the first of equals) with the sorted services of all.
std::vector<Observation> merge_by_address(std::vector<Observation> sightings);

}  // namespace sorvanel_agent::local
