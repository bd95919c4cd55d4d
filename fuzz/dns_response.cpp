// A DNS response as the extension passes it on (UDP, or TCP with its
// length prefix): the answers.
#include <cstdint>
#include <span>

#include "agent/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sorvanel_agent::xpc::dns_answers(std::span<const std::uint8_t>(data, size));
  return 0;
}
