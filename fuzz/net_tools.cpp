// What route, arp and ndp print: the gateway, its hardware address and the
// neighbours'. The same text is read as each tool's output.
#include <cstdint>
#include <string_view>

#include "agent/local/neighbours.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvanel_agent::local;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)gateway_address(text);
  (void)gateway_mac(text);
  (void)neighbour_macs(text, text);
  for (const std::string_view line : output_lines(text)) {
    (void)parse_mac(line);
    (void)parse_arp_line(line);
    (void)parse_ndp_line(line);
  }
  return 0;
}
