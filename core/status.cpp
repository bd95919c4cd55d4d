#include "core/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/paths.h"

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
  if (auto r = write_private_file(temporary, text); !r) return r;
  const auto target = beside_database(database, kStatusFile);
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
  std::ifstream in(beside_database(database, kStatusFile), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;

  const Json root = Json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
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
