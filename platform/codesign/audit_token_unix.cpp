/*
 * Converts audit tokens between words, bytes and hexadecimal text, and builds them for live
 * processes from /proc. Both text directions go through the byte form, so the wire layout is set
 * in one pair of loops. A process's token combines its stat line with the ids in its status file;
 * a socket peer's token starts from the pid in the peer credentials and is then compared with the
 * ids recorded there. Failed reads come back as error text, not as a partly filled token.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/codesign/audit_token.h"

namespace sorvanel_platform::codesign {

std::array<std::uint8_t, AuditToken::size> AuditToken::bytes() const {
  std::array<std::uint8_t, size> out{};
  for (std::size_t i = 0; i < val.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      // Shifting by 8 * b puts the low byte first whatever the host's byte order: pid 0x1234 in
      // word 5 becomes 34 12 00 00 at offsets 20 to 23.
      out[i * 4 + b] = static_cast<std::uint8_t>(val[i] >> (8 * b));
    }
  }
  return out;
}

std::optional<AuditToken> AuditToken::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != size) return std::nullopt;
  AuditToken token;
  for (std::size_t i = 0; i < token.val.size(); ++i) {
    std::uint32_t word = 0;
    // Each byte is widened to 32 unsigned bits before the shift, so that a top byte of 0x80 or
    // more does not run into the sign bit of an int.
    for (std::size_t b = 0; b < 4; ++b) word |= std::uint32_t{bytes[i * 4 + b]} << (8 * b);
    token.val[i] = word;
  }
  return token;
}

std::string AuditToken::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes()) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

std::optional<AuditToken> AuditToken::from_hex(std::string_view text) {
  if (text.size() != size * 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, size> out{};
  for (std::size_t i = 0; i < size; ++i) {
    // A character that is no digit gives -1, which must be caught before the halves are combined;
    // "4f" gives 4 * 16 + 15 = 79.
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return from_bytes(out);
}

namespace {

std::string proc_file(pid_t pid, std::string_view name) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(name);
}

// The fields of /proc/<pid>/stat after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
std::expected<std::vector<std::string>, std::string> stat_fields(pid_t pid) {
  std::ifstream in(proc_file(pid, "stat"));
  std::string text;
  if (!in || !std::getline(in, text)) return std::unexpected("no process " + std::to_string(pid));
  // The last closing parenthesis ends the name. In "12 (a) b) S 1" a search from the front would
  // stop inside the name and shift every later field.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::unexpected("unreadable status of process " + std::to_string(pid));
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// "Uid:" and "Gid:" of /proc/<pid>/status: real, effective, saved, file.
std::optional<std::array<std::uint32_t, 2>> ids(std::istream& status, std::string_view label) {
  // The stream is scanned once for each label, and a scan that ran to the end leaves it in a
  // failed state. Clearing comes first because a seek on a failed stream does nothing.
  status.clear();
  status.seekg(0);
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(label)) continue;
    std::istringstream values(line.substr(label.size()));
    std::uint32_t real = 0;
    std::uint32_t effective = 0;
    if (values >> real >> effective) return std::array{real, effective};
  }
  return std::nullopt;
}

}  // namespace

std::expected<AuditToken, std::string> token_for_process(pid_t pid) {
  if (pid <= 0) return std::unexpected("no process " + std::to_string(pid));
  auto fields = stat_fields(pid);
  if (!fields) return std::unexpected(fields.error());
  // After the command name: state is field 3 of the file, session 6, start
  // time 22; here they sit at 0, 3 and 19.
  if (fields->size() < 20) return std::unexpected("unreadable status of process " + std::to_string(pid));
  std::ifstream status(proc_file(pid, "status"));
  const auto uid = ids(status, "Uid:");
  const auto gid = ids(status, "Gid:");
  if (!uid || !gid) return std::unexpected("unreadable status of process " + std::to_string(pid));
  AuditToken token;
  try {
    // The status file lists real before effective, so index 0 is the real id and index 1 the
    // effective one.
    token.val[0] = (*uid)[0];
    token.val[1] = (*uid)[1];
    token.val[2] = (*gid)[1];
    token.val[3] = (*uid)[0];
    token.val[4] = (*gid)[0];
    token.val[5] = static_cast<std::uint32_t>(pid);
    token.val[6] = static_cast<std::uint32_t>(std::stoul((*fields)[3]));
    // The start time is read in 64 bits and then cut to its low 32, so 4294967301 is stored as 5.
    // Reading it directly into 32 bits would fail instead.
    token.val[7] = static_cast<std::uint32_t>(std::stoull((*fields)[19]));
  } catch (const std::exception&) {
    return std::unexpected("unreadable status of process " + std::to_string(pid));
  }
  return token;
}

std::expected<AuditToken, std::string> token_for_socket_peer(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    return std::unexpected(std::string("no peer credentials: ") + std::strerror(errno));
  }
  auto token = token_for_process(cred.pid);
  if (!token) return token;
  // The socket's credentials are those of the connecting moment; a process
  // that has since changed user is not the peer that connected.
  if (token->val[1] != cred.uid || token->val[2] != cred.gid) {
    return std::unexpected("the peer process " + std::to_string(cred.pid) + " changed its credentials");
  }
  return token;
}

}  // namespace sorvanel_platform::codesign
