// The audit token that names one process instance: eight 32-bit words,
// little-endian on the wire (32 bytes). Word 5 (byte offset 20) is the process
// id; word 7, the pid version, holds the process's start time (clock ticks
// since boot, cut to 32 bits), so that a later process that reuses the pid
// has another token.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanel_platform::codesign {

struct AuditToken {
  static constexpr std::size_t size = 32;
  // audit user, effective user, effective group, real user, real group,
  // process id, session id, pid version.
  std::array<std::uint32_t, 8> val{};

  std::uint32_t pid() const { return val[5]; }
  std::uint32_t pid_version() const { return val[7]; }

  std::array<std::uint8_t, size> bytes() const;
  // Exactly 32 bytes, else none.
  static std::optional<AuditToken> from_bytes(std::span<const std::uint8_t> bytes);
  // The 32 bytes as 64 lower-case hexadecimal digits, and back (either case).
  std::string hex() const;
  static std::optional<AuditToken> from_hex(std::string_view text);

  friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

// The token of a running process, read from /proc.
std::expected<AuditToken, std::string> token_for_process(pid_t pid);
// The token of the process at the other end of a Unix domain socket, from the
// socket's peer credentials (SO_PEERCRED) and /proc.
std::expected<AuditToken, std::string> token_for_socket_peer(int fd);

}  // namespace sorvanel_platform::codesign
