// The beginning of a web site's root page, scanned for its icon links.
#include <cstdint>
#include <string_view>

#include "agent/icons/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  (void)sorvanel_agent::icons::html::icon_links(page, "https://example.com/dir/page");
  return 0;
}
