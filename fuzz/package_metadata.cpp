// Package metadata as the tool identification reads it: JSON manifests and
// install records, Cargo's install keys, and the addresses they hold.
#include <cstdint>
#include <string_view>

#include "agent/icons/json.h"
#include "agent/icons/package.h"
#include "agent/icons/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)sorvanel_agent::icons::parse_json(text);
  (void)sorvanel_agent::icons::package::parse_install_key(text);
  (void)sorvanel_agent::icons::package::quoted(text);
  (void)sorvanel_agent::icons::source::Source::from_url(text);
  (void)sorvanel_agent::icons::source::Source::from_key(text);
  return 0;
}
