// The server name a TLS client asks for, read from its ClientHello. Used for
// the handshake bytes of TLS records and of QUIC Initial packets alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorvanel_agent::quic {

// `message` is one complete handshake message starting at byte 0 (type,
// 24-bit length, body); bytes after the message are ignored. The result is
// the host name of the message's only server_name extension, lower-cased,
// when it is a well-formed DNS name; anything malformed, a second
// server_name extension or a second host_name entry, a trailing dot, a
// single label or an all-digit last label (a bare address) gives none.
std::optional<std::string> client_hello_server_name(std::span<const std::uint8_t> message);

}  // namespace sorvanel_agent::quic
