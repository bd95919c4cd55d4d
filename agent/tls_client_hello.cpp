/*
 * Walks a ClientHello from its fixed start through session ID, cipher suites and compression
 * methods to the extensions, and takes the host name out of the server_name extension.
 * client_hello_server_name checks each length against the bytes left before it reads or skips,
 * read_server_name does the same inside the extension, and accepted_host_name then lower-cases and
 * checks the name. Up to that last step the name is a view into the caller's bytes, not a copy.
 */
#include "agent/tls_client_hello.h"

#include <cstddef>
#include <string_view>

namespace sorvanel_agent::quic {
namespace {

constexpr std::uint8_t kClientHello = 1;
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint8_t kHostNameEntry = 0;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

// Big-endian reads over a span whose bounds the caller has checked.
std::size_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::size_t{b[at]} << 8 | b[at + 1];
}
std::size_t be24(std::span<const std::uint8_t> b, std::size_t at) {
  return std::size_t{b[at]} << 16 | std::size_t{b[at + 1]} << 8 | b[at + 2];
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only ASCII letters, digits, '-' and '_' are accepted, so bytes that are not
// valid UTF-8 (or any non-ASCII text) never pass.
std::optional<std::string> accepted_host_name(std::span<const std::uint8_t> raw) {
  if (raw.size() > kMaxHostName) return std::nullopt;
  std::string name;
  name.reserve(raw.size());
  for (const std::uint8_t b : raw) {
    const char c = static_cast<char>(b);
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::size_t labels = 0;
  std::string_view rest = name;
  bool last_all_digits = false;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    // An empty label covers the empty name, two dots in a row and a dot at either end: after
    // "example.com." the rest is empty, and the next turn refuses it.
    if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
    if (label.front() == '-' || label.back() == '-') return std::nullopt;
    last_all_digits = true;
    for (const char c : label) {
      if (!label_char(c)) return std::nullopt;
      if (c < '0' || c > '9') last_all_digits = false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels < 2 || last_all_digits) return std::nullopt;
  return name;
}

// The raw host_name of one server_name extension's data. `found` carries the
// host name across extensions; false means the extension is malformed or
// names a second host.
bool read_server_name(std::span<const std::uint8_t> data,
                      std::optional<std::span<const std::uint8_t>>& found) {
  if (data.size() < 2) return false;
  const std::size_t list_len = be16(data, 0);
  if (list_len > data.size() - 2) return false;
  std::span<const std::uint8_t> list = data.subspan(2, list_len);
  while (!list.empty()) {
    if (list.size() < 3) return false;
    const std::uint8_t type = list[0];
    const std::size_t len = be16(list, 1);
    // `list` has at least 3 bytes here, so the subtraction cannot wrap. An entry for "example.com"
    // has length 11 and takes 14 bytes.
    if (len > list.size() - 3) return false;
    if (type == kHostNameEntry) {
      if (found) return false;
      found = list.subspan(3, len);
    }
    list = list.subspan(3 + len);
  }
  return true;
}

}  // namespace

std::optional<std::string> client_hello_server_name(std::span<const std::uint8_t> message) {
  // Type, 24-bit length, then legacy version (2), random (32) and the
  // session ID length byte at offset 38.
  if (message.size() < 4 || message[0] != kClientHello) return std::nullopt;
  const std::size_t length = be24(message, 1);
  // 35 is version (2), random (32) and the length byte (1); with the 4 header bytes that makes 39,
  // so m[38] exists.
  if (length > message.size() - 4 || length < 35) return std::nullopt;
  const std::span<const std::uint8_t> m = message.first(4 + length);

  const std::size_t session_id_len = m[38];
  if (length - 35 < session_id_len) return std::nullopt;
  // A 32-byte session ID puts `at` at 71.
  std::size_t at = 39 + session_id_len;

  if (m.size() - at < 2) return std::nullopt;
  const std::size_t suites_len = be16(m, at);
  at += 2;
  if (m.size() - at <= suites_len) return std::nullopt;  // and one byte after
  at += suites_len;

  const std::size_t compression_len = m[at];
  at += 1;
  // The 2 keeps room for the extensions length read next; a message that ends after the
  // compression methods gives no name.
  if (m.size() - at < compression_len + 2) return std::nullopt;
  at += compression_len;

  const std::size_t extensions_len = be16(m, at);
  at += 2;
  if (extensions_len > m.size() - at) return std::nullopt;
  std::span<const std::uint8_t> extensions = m.subspan(at, extensions_len);

  // Kept apart from `host`, because a server_name extension with an empty list leaves `host` unset
  // and must still count as the one allowed.
  bool seen_server_name = false;
  std::optional<std::span<const std::uint8_t>> host;
  while (!extensions.empty()) {
    if (extensions.size() < 4) return std::nullopt;
    const std::size_t type = be16(extensions, 0);
    const std::size_t len = be16(extensions, 2);
    if (len > extensions.size() - 4) return std::nullopt;
    if (type == kServerNameExtension) {
      if (seen_server_name) return std::nullopt;
      seen_server_name = true;
      if (!read_server_name(extensions.subspan(4, len), host)) return std::nullopt;
    }
    extensions = extensions.subspan(4 + len);
  }
  if (!host) return std::nullopt;
  return accepted_host_name(*host);
}

}  // namespace sorvanel_agent::quic
