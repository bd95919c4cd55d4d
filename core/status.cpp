#include "core/status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/private_file.h"

namespace sorvanel_core::onboarding {

std::expected<void, IoError> note_finished(const std::filesystem::path& database) {
  return write_private_file(beside_database(database, kMarkerFile), "1");
}

bool finished(const std::filesystem::path& database) {
  struct stat st {};
  return ::stat(beside_database(database, kMarkerFile).c_str(), &st) == 0;
}

std::optional<std::chrono::system_clock::time_point> finished_at(
    const std::filesystem::path& database) {
  struct statx stx {};
  const auto marker = beside_database(database, kMarkerFile);
  if (::statx(AT_FDCWD, marker.c_str(), 0, STATX_BTIME, &stx) != 0) return std::nullopt;
  if ((stx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(stx.stx_btime.tv_sec) + std::chrono::nanoseconds(stx.stx_btime.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace sorvanel_core::onboarding

namespace sorvanel_core::agent_status {

namespace {

// A record fits one block: the file keeps that much reserved, and a record
// written over an older one needs no new space.
constexpr off_t kReservedBytes = 4096;

// Writes `bytes` over the start of `path` (made when missing) and cuts the
// file to their length, without giving up the blocks it holds.
std::expected<void, IoError> write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_private(path.c_str(), O_WRONLY);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, "cannot open " + path.string()));
  auto fail = [&](std::string what) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err, what + " " + path.string()));
  };
  // A reader holds a shared lock while it reads (the file may be the one it
  // opened as the status before the last swap): it sees the old record or
  // the new one, whole.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail("cannot lock");
  }
  // Where the file system cannot reserve, the block the record is written
  // to is kept all the same.
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kReservedBytes);
  const auto length = static_cast<off_t>(bytes.size());
  for (off_t at = 0; !bytes.empty();) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  if (::ftruncate(fd, length) != 0) return fail("cannot write");
  if (::close(fd) != 0) {
    return std::unexpected(IoError::from_errno(errno, "cannot write " + path.string()));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write(const std::filesystem::path& database,
                                   const AgentStatus& status) {
  nlohmann::ordered_json object;
  object["updated_ms"] = status.updated_ms.ms;
  object["pid"] = status.pid;
  object["version"] = status.version;
  object["build"] = status.build;
  object["extension_connected"] = status.extension_connected;
  object["events_received"] = status.events_received;
  object["events_saved"] = status.events_saved;
  object["stalled_seconds"] = status.stalled_seconds;
  // Texts that are not UTF-8 are written with replacement characters
  // rather than failing the whole record.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  const auto temporary = beside_database(database, kTemporaryFile);
  if (auto r = write_in_place(temporary, text); !r) return r;
  const auto target = beside_database(database, kStatusFile);
  // Swapping the two names keeps both files and their blocks, so that the
  // next record is written over the previous one's without new space (a
  // full disk keeps the status current). A first record, or a file system
  // that cannot swap names, renames.
  struct stat st {};
  const bool swap = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (swap && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(
        errno, "cannot rename " + temporary.string() + " to " + target.string()));
  }
  return {};
}

namespace {

using Json = nlohmann::json;

std::uint64_t unsigned_or_zero(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

}  // namespace

std::optional<AgentStatus> read(const std::filesystem::path& database) {
  const int fd = ::open(beside_database(database, kStatusFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool failed = false;
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  char chunk[4096];
  while (!failed) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) return std::nullopt;

  const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;

  const auto updated = root.find("updated_ms");
  if (updated == root.end() || !updated->is_number_integer()) return std::nullopt;
  if (updated->is_number_unsigned() &&
      updated->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }

  AgentStatus status;
  status.updated_ms = event::Timestamp{updated->get<std::int64_t>()};
  const std::uint64_t pid = unsigned_or_zero(root, "pid");
  status.pid =
      pid <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(pid) : 0;
  if (const auto it = root.find("version"); it != root.end() && it->is_string()) {
    status.version = it->get<std::string>();
  }
  if (const auto it = root.find("build"); it != root.end() && it->is_string()) {
    status.build = it->get<std::string>();
  }
  if (const auto it = root.find("extension_connected"); it != root.end() && it->is_boolean()) {
    status.extension_connected = it->get<bool>();
  }
  status.events_received = unsigned_or_zero(root, "events_received");
  status.events_saved = unsigned_or_zero(root, "events_saved");
  status.stalled_seconds = unsigned_or_zero(root, "stalled_seconds");
  return status;
}

}  // namespace sorvanel_core::agent_status
