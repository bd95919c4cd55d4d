// A downloaded web icon in any of the formats the decoder reads.
#include <cstdint>
#include <span>

#include "agent/icons/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sorvanel_agent::icons::picture::web_tile(std::span(data, size));
  return 0;
}
