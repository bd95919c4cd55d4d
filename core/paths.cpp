/*
 * Finds the database's place, prepares its folder and writes private files, with failures returned
 * as IoError. database_path takes the home directory, creates the missing folders below it and
 * then narrows the support folder's mode, so it touches the disk on each call. Callers that want
 * another file in that folder derive its path from the database path.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/private_file.h"

namespace sorvanel_core {

IoError IoError::from_errno(int err, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += std::strerror(err);
  return IoError{.code = err, .message = std::move(message)};
}

namespace {

std::optional<std::filesystem::path> home_directory() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed size; then 16384 bytes are used. An entry that does not fit
  // makes getpwuid_r fail and counts as no home directory.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// mkdir -p with mode 0700 for every folder it creates.
std::expected<void, IoError> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    // Creating first and looking only after a failure leaves no gap in which another process could
    // make the folder between a test and the mkdir.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(IoError::from_errno(err, "cannot create the folder " + prefix.string()));
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, IoError> database_path() {
  const auto home = home_directory();
  if (!home) return std::unexpected(IoError{.code = 0, .message = "no home directory"});
  const std::filesystem::path folder = *home / kSupportFolder;
  if (auto r = create_private_folders(folder); !r) return std::unexpected(std::move(r.error()));
  struct stat st {};
  // mkdir leaves the mode of an existing folder alone, so it is narrowed here: 0755 has the bits
  // 055 for others and becomes 0700.
  if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    // Best effort: a folder of another owner stays as it is.
    (void)::chmod(folder.c_str(), st.st_mode & 0700);
  }
  return folder / kDatabaseFile;
}

std::filesystem::path beside_database(const std::filesystem::path& database,
                                      std::string_view name) {
  std::filesystem::path p = database;
  p.replace_filename(name);
  return p;
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  const int fd = open_private(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, "cannot open " + path.string()));
  auto fail = [&](std::string what) {
    // Saved first, because close and the building of strings may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err, what + " " + path.string()));
  };
  while (!bytes.empty()) {
    // write may take fewer bytes than it was given, so the rest goes round again; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A delayed write error can first show up here, so the result counts.
  if (::close(fd) != 0) {
    return std::unexpected(IoError::from_errno(errno, "cannot write " + path.string()));
  }
  return {};
}

}  // namespace sorvanel_core
