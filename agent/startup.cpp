/*
 * Gathers what the agent needs at its start: its version, time-stamped log lines, the app folder
 * around it, the candidate service names and the one-instance lock. log_line takes its text from
 * log_line_text and sends it with a single write call, past any stdio buffer. The database path
 * alone locates agent-build and agent.lock, as both are looked up in its folder.
 */
#include "agent/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/private_file.h"
#include "core/rules/types.h"
#include "platform/bundle/bundle.h"

namespace sorvanel_agent::startup {

const BuildInfo& BuildInfo::current() {
  // Filled on the first call and, by the C++ rules for local statics, only once even if threads
  // race to it.
  static const BuildInfo info{sorvanel_platform::bundle::main_bundle_info_text("CFBundleShortVersionString"),
                              sorvanel_platform::bundle::main_bundle_info_text("CFBundleVersion")};
  return info;
}

std::string BuildInfo::text() const {
  if (build.empty()) return "development build";
  return version + " (build " + build + ")";
}

std::string log_line_text(std::string_view text, sorvanel_core::event::Timestamp now) {
  // A clock before 1970 is written as time 0.
  const std::time_t seconds = static_cast<std::time_t>(std::max<std::int64_t>(now.ms, 0) / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(stamp) + " agent    " + std::string(text) + "\n";
}

void log_line(std::string_view text) {
  const std::string line = log_line_text(text, sorvanel_core::event::Timestamp::now());
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::optional<std::filesystem::path> installed_app_path(const std::filesystem::path& executable) {
  std::optional<std::filesystem::path> outermost;
  // Walks up from the file and overwrites the result at each ".app", so the last one found wins:
  // /A.app/Contents/B.app/Contents/MacOS/b gives /A.app. The loop ends at the root, whose parent
  // is the root itself.
  for (std::filesystem::path p = executable; p.has_relative_path(); p = p.parent_path()) {
    if (p.extension() == ".app") outermost = p;
  }
  return outermost;
}

std::vector<std::string> service_names(std::string_view build, std::string_view last_build) {
  // A name cannot hold a NUL byte: a build that has one is cut there.
  auto cut = [](std::string_view s) { return s.substr(0, s.find('\0')); };
  build = cut(build);
  last_build = cut(last_build);
  std::vector<std::string> names;
  const std::string base(kBaseServiceName);
  if (!build.empty()) names.push_back(base + "." + std::string(build));
  if (!last_build.empty()) {
    std::string name = base + "." + std::string(last_build);
    // Equal builds give one name: "12" and "12" yield base.12 and base, while "12" and "11" yield
    // base.12, base.11 and base.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  names.push_back(base);
  return names;
}

std::string read_last_build(const std::filesystem::path& database) {
  std::ifstream in(database.parent_path() / "agent-build");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return std::string(sorvanel_core::rules::types::trim_unicode_space(text.str()));
}

std::expected<int, LockError> take_agent_lock(const std::filesystem::path& database) {
  const std::filesystem::path file = database.parent_path() / "agent.lock";
  const int fd = sorvanel_core::open_private(file.c_str(), O_WRONLY);
  if (fd < 0) {
    return std::unexpected(LockError{false, "Failed to lock " + database.string() + ": " + std::strerror(errno)});
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for its
  // holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Copied first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(LockError{true, "Another agent is already running."});
    return std::unexpected(LockError{false, "Failed to lock " + database.string() + ": " + std::strerror(e)});
  }
  return fd;
}

}  // namespace sorvanel_agent::startup
