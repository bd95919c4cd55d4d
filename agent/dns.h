// The addresses a DNS response names: the A and AAAA answers on the asked
// name's chain, each under the name that was asked (lower-cased, without
// trailing dots).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/writer_event.h"

namespace sorvanel_agent::xpc {

// The answers of a DNS message (RFC 1035), also with the two-byte length
// prefix of DNS over TCP. Only a response without an error code and with
// exactly one question names addresses, and only through the address
// records of the question's name or of a name it is a CNAME of. A message
// that does not parse gives none.
std::vector<sorvanel_core::event::DnsAnswer> dns_answers(std::span<const std::uint8_t> payload);

}  // namespace sorvanel_agent::xpc
