// The body of an XPC frame from a peer, and the dictionary in it read as an
// event from the extension, as the agent reads it.
#include <cstdint>
#include <span>

#include "extension/identity.h"
#include "agent/xpc_link.h"
#include "platform/xpc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace identity = sorvanel_extension::identity;
  static identity::SignatureChecks checks([](const identity::Token&) { return identity::Identity{}; });
  auto frame = sorvanel_platform::xpc::wire::decode(std::span<const std::uint8_t>(data, size));
  if (frame) (void)sorvanel_agent::xpc::decode_extension_event(frame->dictionary, checks);
  return 0;
}
