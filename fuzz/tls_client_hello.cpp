// A TLS record or handshake message as a client sends it: the server name.
#include <cstdint>
#include <span>

#include "agent/tls_client_hello.h"
#include "agent/xpc_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sorvanel_agent::quic::client_hello_server_name(bytes);
  (void)sorvanel_agent::xpc::tls_record_server_name(bytes);
  return 0;
}
