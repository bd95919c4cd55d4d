// An update feed as the feed's server sends it, and the choice of an item
// from what it lists.
#include <cstdint>
#include <string>

#include "platform/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto items = sorvanel_platform::update::parse_feed(text);
  if (items) (void)sorvanel_platform::update::choose(*items, "100", "23.1");
  return 0;
}
