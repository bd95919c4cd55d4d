// The kernel's socket diagnostics (NETLINK_SOCK_DIAG): the owner of the local
// socket behind a flow, found by the flow's endpoints, and the end of a
// blocked TCP socket (its connect or read fails at once, instead of waiting
// out its retries).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/netext/live/packet.h"

namespace sorvanel_platform::netext::live {

struct SocketOwner {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
};

class SocketDiagnostics {
 public:
  SocketDiagnostics();
  ~SocketDiagnostics();
  SocketDiagnostics(const SocketDiagnostics&) = delete;
  SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

  bool open() const { return fd_ >= 0; }
  // The TCP or UDP socket with these endpoints (for UDP also one bound to
  // the local endpoint alone); none when there is none.
  std::optional<SocketOwner> owner(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote);
  // Ends the TCP socket with these endpoints; false when there is none or the
  // kernel refuses.
  bool destroy(const Endpoint& local, const Endpoint& remote);

 private:
  // One request and its answer; the answer's owner, or the error number.
  std::optional<SocketOwner> exchange(std::uint16_t type, std::uint8_t protocol, const Endpoint& src,
                                      const Endpoint& dst, int* error);

  std::mutex mutex_;
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace sorvanel_platform::netext::live
