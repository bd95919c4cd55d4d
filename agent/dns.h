// The addresses a DNS response names: its A and AAAA answers, each under the
// name that was asked (lower-cased, without trailing dots).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/writer_event.h"

namespace sorvanel_agent::xpc {

// The answers of a DNS message (RFC 1035), also with the two-byte length
// prefix of DNS over TCP. A message that does not parse, or has no question,
// gives none.
std::vector<sorvanel_core::event::DnsAnswer> dns_answers(std::span<const std::uint8_t> payload);

}  // namespace sorvanel_agent::xpc
