// Core records shared by every program: time stamps, the identity of the
// program behind a flow, flow identifiers and directions.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_core::event {

// A point in time: milliseconds since 1970-01-01 00:00:00 UTC. Every time that
// is stored, exchanged or compared by the rules is one of these.
struct Timestamp {
  std::int64_t ms = 0;

  // The system clock now, in whole milliseconds; 0 when the clock reads a
  // time before 1970.
  static Timestamp now();
  // The same arithmetic for a given system time (file times, event times).
  static Timestamp from_system(std::chrono::system_clock::time_point t);
  // Seconds and nanoseconds since 1970 as the C library hands them out
  // (struct timespec); negative seconds give 0.
  static Timestamp from_timespec(std::int64_t seconds, std::int64_t nanoseconds);

  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;
};

// Who opened a flow. An absent field differs from an empty one.
struct AppKey {
  std::optional<std::string> team_id;
  std::optional<std::string> signing_id;
  std::optional<std::string> path;

  // The name a program is shown under everywhere: the first ".app" bundle
  // in its path, else the last meaningful path component, else the signing
  // identifier, else "Unknown"; a "com.apple." prefix is dropped.
  std::string display_name() const;

  friend bool operator==(const AppKey&, const AppKey&) = default;
};

// The 16-byte identifier the extension gives a flow.
struct FlowUuid {
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr auto operator<=>(const FlowUuid&, const FlowUuid&) = default;
};

enum class Direction : std::uint8_t { Any = 0, Inbound = 1, Outbound = 2 };

// The extension's words for a direction: "any", "in", "out".
std::string_view to_word(Direction d);
std::optional<Direction> direction_from_word(std::string_view word);

}  // namespace sorvanel_core::event

template <>
struct std::hash<sorvanel_core::event::AppKey> {
  std::size_t operator()(const sorvanel_core::event::AppKey& key) const noexcept;
};

template <>
struct std::hash<sorvanel_core::event::FlowUuid> {
  std::size_t operator()(const sorvanel_core::event::FlowUuid& id) const noexcept;
};
