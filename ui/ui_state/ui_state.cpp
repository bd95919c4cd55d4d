#include "ui/ui_state/ui_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/paths.h"

namespace Sorvanel::ui_state {

namespace {

using nlohmann::ordered_json;

constexpr const char* kFile = "ui-state.json";

// Far above the normal form's 90 bytes and any hand-edited variant of it.
constexpr std::size_t kLongestFile = 64 * 1024;

// The file's text when it is a regular file of at most kLongestFile bytes.
// Anything else in its place (a FIFO, a device, a folder, a huge file) is
// not read: it is opened without blocking and refused from its type and
// size, so the window never waits on it or loads it into memory.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLongestFile) {
    return std::nullopt;
  }
  // One byte past the limit tells a file that grew since.
  std::string text(kLongestFile + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kLongestFile) return std::nullopt;
  text.resize(size);
  return text;
}

TimeWindow window_of(const ordered_json& object, const char* key, TimeWindow fallback, bool live_allowed) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  const auto window = state::from_short_text(it->get_ref<const std::string&>());
  if (!window || (!live_allowed && *window == TimeWindow::Live)) return fallback;
  return *window;
}

}  // namespace

std::filesystem::path file_path(const std::filesystem::path& database) {
  return sorvanel_core::beside_database(database, kFile);
}

std::string UiState::to_json(const UiState& s) {
  ordered_json out = ordered_json::object();
  out["sidebar_collapsed"] = s.sidebar_collapsed;
  out["window"] = std::string(state::short_text(s.window));
  out["map_window"] = std::string(state::short_text(s.map_window));
  out["timeline_window"] = std::string(state::short_text(s.timeline_window));
  return out.dump();
}

UiState UiState::load(const std::filesystem::path& database) {
  const std::optional<std::string> text = read_text(file_path(database));
  UiState s;
  if (text) {
    const ordered_json parsed = ordered_json::parse(*text, nullptr, false);
    const ordered_json object = parsed.is_discarded() ? ordered_json() : parsed;
    if (object.is_object()) {
      const auto it = object.find("sidebar_collapsed");
      if (it != object.end() && it->is_boolean()) s.sidebar_collapsed = it->get<bool>();
    }
    s.window = window_of(object, "window", s.window, false);
    s.map_window = window_of(object, "map_window", s.map_window, true);
    s.timeline_window = window_of(object, "timeline_window", s.timeline_window, false);
  }
  if (!text || *text != to_json(s)) save(s, database);
  return s;
}

void UiState::save(const UiState& s, const std::filesystem::path& database) {
  const std::filesystem::path path = file_path(database);
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  if (auto written = sorvanel_core::write_private_file(temporary, to_json(s)); !written) {
    std::fprintf(stderr, "The window will not be remembered: %s\n", written.error().message.c_str());
    return;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::fprintf(stderr, "The window will not be remembered: %s\n", error.message().c_str());
  }
}

}  // namespace Sorvanel::ui_state
