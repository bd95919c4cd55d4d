// The texts the window app shows for quantities and times: byte counts,
// rates, ages, ports, paths, destinations, rule matches and the ticks of a
// time axis. Pure functions of their arguments (and of the local time zone
// for the labels of times); each returns a new text and keeps nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event.h"
#include "core/report/place.h"
#include "core/rules/types.h"

namespace Sorvanel::format {

using sorvanel_core::event::Timestamp;

// Decimal units, indexed by the number of divisions by 1000.
inline constexpr std::array<std::string_view, 5> BYTE_UNITS = {"B", "KB", "MB", "GB", "TB"};

// A number text and its unit text.
using ByteText = std::pair<std::string, std::string>;

// One decimal below 10 units, none from 10 on: 15,500 is (16, KB).
ByteText byte_parts(std::uint64_t count);
// One decimal below 100 units, none from 100 on: 15,500 is (15.5, KB).
ByteText rate_parts(std::uint64_t bytes_per_second);
// "16 KB".
std::string bytes(std::uint64_t count);

// "just now", "{} min ago", "{} h ago", "{} d ago"; a time later than now
// is just now.
std::string age(std::int64_t now_ms, std::int64_t then_ms);

// A row of a detail page: its title, the age of the time (or "Never") and
// the exact local time as the tooltip.
struct StatTriple {
  std::string title;
  std::string value;
  std::optional<std::string> tooltip;

  friend bool operator==(const StatTriple&, const StatTriple&) = default;
};
StatTriple last_seen(std::string title, std::optional<Timestamp> time, Timestamp now);

// "TCP port 443", "UDP ports 5000–5010", "Port 443", "Protocol 47"; none
// with neither ports nor protocol.
std::optional<std::string> port_label(std::optional<sorvanel_core::rules::types::PortRange> ports,
                                      std::optional<sorvanel_core::rules::types::Protocol> protocol);

// The bundle around an executable (else the path), with "~" in place of the
// home folder when it starts with it.
std::string path_label(std::string_view path, std::optional<std::string_view> home);

// At most `max` characters (Unicode scalar values): the start, "…" and the
// end; texts that fit, and maxima below 3, are left alone.
std::string middle_truncate(std::string_view text, std::size_t max);

// "example.com", "10.0.0.1", "Nearby devices", "DNS lookup", "Unknown".
std::string place_label(const sorvanel_core::report::Place& place);
// "Anywhere", "Local network", "The internet", "Nearby devices", or the
// name, address or range of the rule.
std::string dest_match_label(const sorvanel_core::rules::types::DestMatch& match);
// "All apps", "Team {}", the program's name, the folder, or the class.
std::string app_match_label(const sorvanel_core::rules::types::AppMatch& match,
                            std::optional<std::string_view> home);

// One labelled point of a time axis.
struct Tick {
  std::int64_t time_ms = 0;
  std::string label;

  friend bool operator==(const Tick&, const Tick&) = default;
};

// The ticks of a time axis from start to end on `width` pixels: a step of
// minutes, hours or days that leaves room for each label, aligned to local
// time. Each tick takes the UTC offset in force at its own time, so day
// ticks stay on local midnight across a change to or from summer time.
std::vector<Tick> time_ticks(double now_ms, double start_ms, double end_ms, double width);

}  // namespace Sorvanel::format
