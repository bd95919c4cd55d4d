// A multicast DNS packet from the local network.
#include <cstdint>
#include <span>

#include "platform/mdns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sorvanel_platform::mdns::parse_message(std::span<const std::uint8_t>(data, size));
  return 0;
}
