// Opening the files of the support folder: every file the programs make
// there is readable and writable by its owner only, as the folder and the
// database are. Header-only, so that the libraries that do not link the
// core (usage events) open their files the same way.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvanel_core {

// open(2) of `path` with `flags` and O_CREAT | O_CLOEXEC: a missing file is
// created with mode 0600, whatever the umask lets through, and an existing
// one that grants its group or others any access loses that access (as an
// older build may have left it). The descriptor, or -1 with errno set; a
// file whose access cannot be narrowed (another user's) is not opened.
inline int open_private(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0)) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace sorvanel_core
