// What the agent settles before it starts its threads: its version, the
// one-instance lock, the extension's candidate service names, and the
// time-stamped log line of its start banner.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.h"

namespace sorvanel_agent::startup {

// The service name the extension offers, without a build suffix.
inline constexpr std::string_view kBaseServiceName = "QJ3TXW8KLM.no.halvdrune.sorvanel.events";

// The agent's version and build from its bundle; an empty build marks a
// development build.
struct BuildInfo {
  std::string version;
  std::string build;

  // Read once per process from the running program's bundle.
  static const BuildInfo& current();
  // "{version} (build {build})", or "development build".
  std::string text() const;
};

// "YYYY-MM-DDTHH:MM:SSZ agent    {text}" for the given time.
std::string log_line_text(std::string_view text, sorvanel_core::event::Timestamp now);
// Writes log_line_text of now to standard error in one write.
void log_line(std::string_view text);

// The outermost ".app" folder around an executable: for the agent inside the
// window app's bundle, the window app's bundle.
std::optional<std::filesystem::path> installed_app_path(const std::filesystem::path& executable);

// The extension's candidate service names: this build's, the last recorded
// build's, and the base name.
std::vector<std::string> service_names(std::string_view build, std::string_view last_build);

// The build recorded in agent-build beside the database, trimmed; empty when
// the file is missing or unreadable.
std::string read_last_build(const std::filesystem::path& database);

struct LockError {
  bool held = false;  // another agent holds the lock
  std::string message;
};

// Takes the exclusive lock on agent.lock beside the database (a file of its
// owner only); the returned descriptor keeps it for the life of the process.
std::expected<int, LockError> take_agent_lock(const std::filesystem::path& database);

}  // namespace sorvanel_agent::startup
