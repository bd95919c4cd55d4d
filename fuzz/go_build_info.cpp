// The build information block of a Go executable, from its magic on.
#include <cstdint>
#include <span>

#include "agent/icons/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sorvanel_agent::icons::package::go::module_path(std::span(data, size));
  return 0;
}
