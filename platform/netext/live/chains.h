// The live filter's rules in the machine's firewall: two chains of its own in
// the filter table of IPv4 and IPv6 (SORVANEL-OUT, jumped to first from
// OUTPUT, and SORVANEL-IN, first from INPUT), and nothing else.
//
// A flow's state is kept in four bits of its connection mark (kMarkMask):
// none yet, allowed, blocked, or still peeked outbound, inbound or both. The
// queue reader decides a queued packet by handing it back with the new state
// in its packet mark and the verdict to run the chain again; the chain's
// rule after the allowed flows' copies those bits into the connection mark.
// Only packets without such
// bits are queued: the first packets of a new TCP or UDP flow that has no
// state yet (its SYN, its first datagrams), and packets of flows still peeked
// in that direction, but for TCP segments that carry no bytes and neither
// open, end nor reset their connection (bare acknowledgements, which the
// reader would only let go). Every queue rule bypasses the queue when no
// reader is bound to it, so the machine's traffic flows whenever the filter
// is not running; blocked flows are dropped by the chains themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sorvanel_platform::netext::live {

inline constexpr std::uint32_t kMarkMask = 0x0f000000;
enum class FlowMark : std::uint32_t {
  None = 0,
  Allowed = 0x01000000,
  Blocked = 0x02000000,
  PeekOut = 0x03000000,
  PeekIn = 0x04000000,
  PeekBoth = 0x05000000,
};
// The state of a flow that still peeks at its outbound and inbound bytes as
// given.
FlowMark mark_for_peeks(bool outbound, bool inbound);

inline constexpr const char* kOutputChain = "SORVANEL-OUT";
inline constexpr const char* kInputChain = "SORVANEL-IN";

enum class Family : std::uint8_t { V4, V6 };

struct ChainSettings {
  std::uint16_t queue = 0;
  // Loopback traffic is left alone unless this is set.
  bool loopback = false;
};

// The iptables-restore input (ip6tables-restore for V6) that creates (or
// empties) both chains with their rules and puts the jumps to them first in
// OUTPUT and INPUT. The families' rules differ only in how a TCP segment's
// payload is found.
std::string chain_rules(const ChainSettings& settings, Family family);

// Removes the jumps to our chains and the chains, for IPv4 and IPv6, also
// those an earlier run left behind; then installs them anew.
std::expected<void, std::string> install_chains(const ChainSettings& settings);
// Removes the jumps and chains; what is not there is no error.
void remove_chains();
// Whether either family's filter table has a chain of ours.
bool chains_present();

}  // namespace sorvanel_platform::netext::live
