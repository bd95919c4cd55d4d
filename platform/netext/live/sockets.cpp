/*
 * Asks the kernel, over one netlink socket, which local socket has a given pair of endpoints, or
 * has that socket destroyed. Lookups and destroys share one exchange, which sends a single request
 * and reads until its answer, an error or the timeout. A mutex covers the whole round trip, and a
 * sequence number ties each answer to its request. If the netlink socket could not be opened, both
 * report failure without sending anything.
 */
#include "platform/netext/live/sockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvanel_platform::netext::live {

SocketDiagnostics::SocketDiagnostics() {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) return;
  // An answer that does not come at once is not coming.
  const timeval wait{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

SocketDiagnostics::~SocketDiagnostics() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SocketOwner> SocketDiagnostics::exchange(std::uint16_t type, std::uint8_t protocol, const Endpoint& src,
                                                       const Endpoint& dst, int* error) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = type;
  // Ending a socket is answered only when asked to be; a lookup always is.
  message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (type == SOCK_DESTROY ? NLM_F_ACK : 0));
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = src.address.v6 ? AF_INET6 : AF_INET;
  r.sdiag_protocol = protocol;
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(src.port);
  r.id.idiag_dport = htons(dst.port);
  // An IPv4 address fills just the first of four 32-bit words; the zeroed message leaves the
  // others 0.
  std::memcpy(r.id.idiag_src, src.address.bytes.data(), src.address.v6 ? 16 : 4);
  std::memcpy(r.id.idiag_dst, dst.address.bytes.data(), dst.address.v6 ? 16 : 4);
  // With no cookie given, the kernel matches by endpoints alone.
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  // Held until return: another thread receiving on the same descriptor could take this answer and
  // skip it as not its own.
  std::lock_guard guard(mutex_);
  message.header.nlmsg_seq = ++sequence_;
  *error = 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    *error = errno;
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  std::optional<SocketOwner> found;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      // A length of 0 would keep the walk from advancing, and one past the received bytes would
      // read outside them. Either ends this datagram, and the outer loop receives again.
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size) break;
      if (h->nlmsg_seq != sequence_) {
        // The late answer to an earlier request that gave up waiting.
        at += (std::size_t{h->nlmsg_len} + 3) & ~std::size_t{3};
        continue;
      }
      const char* body = buffer + at + sizeof(nlmsghdr);
      const std::size_t length = h->nlmsg_len - sizeof(nlmsghdr);
      // Carries a negated errno, and an acknowledgement is the same message with 0: -2 becomes 2
      // (ENOENT), while a completed destroy gives 0.
      if (h->nlmsg_type == NLMSG_ERROR && length >= sizeof(nlmsgerr)) {
        *error = -reinterpret_cast<const nlmsgerr*>(body)->error;
        return found;
      }
      if (h->nlmsg_type == NLMSG_DONE) return found;
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && length >= sizeof(inet_diag_msg)) {
        const auto* m = reinterpret_cast<const inet_diag_msg*>(body);
        found = SocketOwner{.inode = m->idiag_inode, .uid = m->idiag_uid};
        // An exact lookup answers with one message and no end marker.
        if ((h->nlmsg_flags & NLM_F_MULTI) == 0) return found;
      }
      // Messages start on 4-byte boundaries: a length of 70 advances by (70 + 3) & ~3 = 72.
      at += (std::size_t{h->nlmsg_len} + 3) & ~std::size_t{3};
    }
  }
}

std::optional<SocketOwner> SocketDiagnostics::owner(std::uint8_t protocol, const Endpoint& local,
                                                    const Endpoint& remote) {
  if (fd_ < 0) return std::nullopt;
  int error = 0;
  // TCP names the local end first; the kernel's UDP lookup takes the remote
  // end first, as for a datagram arriving at the local end.
  if (protocol == 17) return exchange(SOCK_DIAG_BY_FAMILY, protocol, remote, local, &error);
  return exchange(SOCK_DIAG_BY_FAMILY, protocol, local, remote, &error);
}

bool SocketDiagnostics::destroy(const Endpoint& local, const Endpoint& remote) {
  if (fd_ < 0) return false;
  int error = 0;
  exchange(SOCK_DESTROY, 6, local, remote, &error);
  return error == 0;
}

}  // namespace sorvanel_platform::netext::live
