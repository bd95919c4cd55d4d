// Small files beside the database: the first-run marker and the agent's
// liveness record.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/event.h"
#include "core/io_error.h"

namespace sorvanel_core::onboarding {

inline constexpr std::string_view kMarkerFile = "onboarding";

// Writes the marker (the single byte "1"): the first run is finished.
std::expected<void, IoError> note_finished(const std::filesystem::path& database);
// True when the marker exists (symbolic links followed); any error is false.
bool finished(const std::filesystem::path& database);
// When the marker was created (its birth time); none when the marker or its
// birth time cannot be read.
std::optional<std::chrono::system_clock::time_point> finished_at(
    const std::filesystem::path& database);

}  // namespace sorvanel_core::onboarding

namespace sorvanel_core::agent_status {

inline constexpr std::string_view kStatusFile = "agent-status.json";
inline constexpr std::string_view kTemporaryFile = "agent-status.json.tmp";

// What the agent's life watcher writes about once a second.
struct AgentStatus {
  event::Timestamp updated_ms;
  std::uint32_t pid = 0;
  std::string version;
  std::string build;
  bool extension_connected = false;
  std::uint64_t events_received = 0;
  std::uint64_t events_saved = 0;
  std::uint64_t stalled_seconds = 0;

  friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// Writes the record as compact JSON, keys in field order, to the temporary
// name and renames it over the status file, so that readers see the old or
// the new file whole. On a failed rename the temporary file stays.
std::expected<void, IoError> write(const std::filesystem::path& database,
                                   const AgentStatus& status);

// The record, or none when the file is missing or unreadable, is not a JSON
// object, or has no `updated_ms` that is an integer fitting 64 signed bits.
// Every other key is optional and falls back to zero, empty or false when
// missing or of another kind.
std::optional<AgentStatus> read(const std::filesystem::path& database);

}  // namespace sorvanel_core::agent_status
