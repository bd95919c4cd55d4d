/*
 * Sorts an address into discovery, local or internet by testing its leading bytes, and translates
 * the result for rule destinations. scope_of reduces the address to canonical form first, hands
 * IPv4 to scope_of_v4, and asks the machine's own networks only when no fixed IPv6 range matched.
 */
#include "core/report/scope.h"

namespace sorvanel_core::report {

namespace {

bool in_private_v4(const std::uint8_t* b) {
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

Scope scope_of_v4(const std::uint8_t* b) {
  if ((b[0] & 0xf0) == 224) return Scope::Discovery;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return Scope::Discovery;
  if (in_private_v4(b) && b[3] == 255) return Scope::Discovery;
  // The mask on the second byte admits 100.64 to 100.127.
  if (in_private_v4(b) || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
      (b[0] == 100 && (b[1] & 0xc0) == 64)) {
    return Scope::Local;
  }
  return Scope::Internet;
}

}  // namespace

Scope scope_of(const net::IpAddr& addr, const networks::LocalNetworks& local) {
  const net::IpAddr a = addr.canonical();
  const std::uint8_t* b = a.bytes().data();
  if (a.is_v4()) return scope_of_v4(b);
  if (b[0] == 0xff) return Scope::Discovery;
  if ((b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)) return Scope::Local;
  static const net::IpAddr loopback = net::IpAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  if (a == loopback) return Scope::Local;
  if (local.contains(a)) return Scope::Local;
  return Scope::Internet;
}

rules::types::DestScope rule_scope(Scope s) {
  using rules::types::DestScope;
  switch (s) {
    case Scope::Internet: return DestScope::Internet;
    case Scope::Local: return DestScope::Local;
    case Scope::Discovery: return DestScope::Discovery;
  }
  return DestScope::Internet;
}

}  // namespace sorvanel_core::report
