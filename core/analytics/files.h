// File helpers of the analytics library: descriptors that close themselves,
// locks retried after signals, error texts.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace sorvanel_analytics::files {

// Closes a descriptor at the end of a scope, which also gives up its lock.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// flock, tried again when a signal interrupts it; its result.
inline int flock_retry(int fd, int op) {
  int rc = 0;
  while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}

// "{what} {path}: {the error's text}".
inline std::string errno_text(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace sorvanel_analytics::files
