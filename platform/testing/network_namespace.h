// For tests of the live filter: a network namespace of the test's own, with
// loopback up, and a plain TCP server in it that counts its connections.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sorvanel_platform::testing {

inline bool on_path(const char* program) {
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    if (::access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Moves the calling thread (and what it starts from then on) into a new
// network namespace with loopback up; the reason when it cannot, or when
// one of the programs the live filter's tests run is missing.
inline std::optional<std::string> enter_network_namespace() {
  if (::geteuid() != 0) return "needs root to make a network namespace and install the filter's chains";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("cannot make a network namespace: ") + std::strerror(errno);
  for (const char* tool : {"iptables-nft-restore", "ip6tables-nft-restore", "curl", "bash", "openssl"}) {
    if (!on_path(tool)) return std::string(tool) + " is not installed (scripts/bootstrap)";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  if (!up) return "cannot bring up loopback in the network namespace";
  return std::nullopt;
}

// How a CountingServer's response ends.
enum class ResponseEnd {
  Length,  // a Content-Length: the client may close first
  Close,   // the connection's end: the server always closes first, so the
           // client's port is free again as soon as the client has closed too
};

// A plain TCP server on loopback that answers every connection with a short
// HTTP response and counts them.
class CountingServer {
 public:
  explicit CountingServer(bool v6 = false, ResponseEnd end = ResponseEnd::Length) : end_(end) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      length = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof a;
    }
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++accepted_;
        char request[2048];
        [[maybe_unused]] const ssize_t r = ::recv(c, request, sizeof request, 0);
        static constexpr std::string_view with_length = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
        static constexpr std::string_view to_close = "HTTP/1.0 200 OK\r\n\r\nok";
        const std::string_view reply = end_ == ResponseEnd::Length ? with_length : to_close;
        [[maybe_unused]] const ssize_t w = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~CountingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  CountingServer(const CountingServer&) = delete;
  CountingServer& operator=(const CountingServer&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  const ResponseEnd end_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

}  // namespace sorvanel_platform::testing
