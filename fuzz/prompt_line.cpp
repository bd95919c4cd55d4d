// One line between the agent and the prompt, read by either side.
#include <cstdint>
#include <string_view>

#include "prompt/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)sorvanel_prompt::protocol::decode_to_prompt(line);
  (void)sorvanel_prompt::protocol::decode_from_prompt(line);
  return 0;
}
