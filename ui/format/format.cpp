/*
 * Turns counts, times, ports, paths, places and rule matches into the text the window shows, and
 * places the labelled ticks of a time axis. Nothing is kept between calls, and the current time is
 * passed in by the caller. Byte and rate texts share scaled and differ only in when they drop the
 * decimal. The ticks are the involved part: choose_step picks a spacing for the width, time_ticks
 * walks a grid laid out in local time, and from_wall turns grid lines back into real times across
 * changes of the UTC offset.
 */
#include "ui/format/format.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/icons/paths.h"
#include "core/localtime.h"

namespace Sorvanel::format {

namespace {

namespace lt = sorvanel_core::local_time;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::rules::types::DestScope;

// The value in units of at least KB, with its unit index; the unit is
// chosen before rounding, so 999,999 bytes is 1000 KB.
ByteText scaled(std::uint64_t count, double one_decimal_below) {
  // Below 1000 the count is exact and gets no decimal.
  if (count < 1000) return {std::to_string(count), std::string(BYTE_UNITS[0])};
  double v = static_cast<double>(count) / 1000.0;
  std::size_t unit = 1;
  // The last unit takes whatever is left, however large.
  while (v >= 1000.0 && unit + 1 < BYTE_UNITS.size()) {
    v /= 1000.0;
    ++unit;
  }
  // to_chars rounds the exact binary value, halves to even, and writes a
  // point whatever the process's locale says.
  char text[64];
  // The decimals, too, are chosen before rounding: with a limit of 10, 9,960 bytes is 9.96 and
  // shows as 10.0, while 12,345 bytes shows as 12. With a limit of 100 the latter shows as 12.3.
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, v < one_decimal_below ? 1 : 0);
  return {std::string(text, end.ptr), std::string(BYTE_UNITS[unit])};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division rounds toward zero, so a negative quotient with a remainder needs one less: -5 /
  // 3 gives -1, and the floor is -2. Local times before 1970 are negative.
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

std::int64_t offset(std::int64_t t) { return lt::utc_offset_ms(Timestamp{t}); }

// The time at which the local clock shows `wall` (milliseconds since 1970
// counted in local time), by the offset in force then.
std::int64_t from_wall(std::int64_t wall, std::int64_t guess_offset) {
  // The offset depends on the real time, which is what is being looked for. The guess gives a
  // first estimate, and the offset at that estimate gives the result, so a guess from the other
  // side of a clock change is corrected.
  const std::int64_t first = wall - offset(wall - guess_offset);
  return wall - offset(first);
}

bool has_letter(const std::string& text) {
  for (const char32_t c : QString::fromStdString(text).toStdU32String()) {
    // Setting bit 0x20 folds ASCII capitals onto small letters. Other characters go through Qt, so
    // month names in other scripts count as letters as well.
    if (c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : QChar::isLetter(c)) return true;
  }
  return false;
}

constexpr std::int64_t kDay = 86'400'000;
// From 1 minute to 12 hours, in ascending order because choose_step takes the first step that
// fits. Each divides a day evenly, so local midnight is a grid line for all of them.
constexpr std::array<std::int64_t, 12> kClockSteps = {60'000,    120'000,    300'000,    600'000,
                                                      900'000,   1'800'000,  3'600'000,  7'200'000,
                                                      10'800'000, 14'400'000, 21'600'000, 43'200'000};
constexpr std::array<std::int64_t, 4> kDaySteps = {kDay, 2 * kDay, 7 * kDay, 30 * kDay};

std::int64_t choose_step(double span, double width) {
  // One tick per 76 px of width, or per 88 px for day steps, but room for at least two. At 760 px
  // ten fit: for a span of 24 hours the 2 hour step would need 12, so the 3 hour step with 8 is
  // taken.
  const double fit = std::max(std::floor(width / 76.0), 2.0);
  const double fit_days = std::max(std::floor(width / 88.0), 2.0);
  for (const std::int64_t step : kClockSteps) {
    if (span / static_cast<double>(step) <= fit) return step;
  }
  for (const std::int64_t step : kDaySteps) {
    if (span / static_cast<double>(step) <= fit_days) return step;
  }
  // A span too long for every step still gets 30 days, and its ticks then stand closer than the
  // spacing above.
  return 30 * kDay;
}

}  // namespace

ByteText byte_parts(std::uint64_t count) { return scaled(count, 10.0); }

// Rates keep one decimal up to 100 of a unit, bytes only up to 10.
ByteText rate_parts(std::uint64_t bytes_per_second) { return scaled(bytes_per_second, 100.0); }

std::string bytes(std::uint64_t count) {
  auto [number, unit] = byte_parts(count);
  return number + " " + unit;
}

std::string age(std::int64_t now_ms, std::int64_t then_ms) {
  // A time later than now counts as now and reads "just now". The divisions below round down, so
  // 119 seconds is "1 min ago".
  const std::int64_t d = std::max<std::int64_t>(now_ms - then_ms, 0);
  if (d < 60'000) return "just now";
  if (d < 3'600'000) return std::to_string(d / 60'000) + " min ago";
  if (d < kDay) return std::to_string(d / 3'600'000) + " h ago";
  return std::to_string(d / kDay) + " d ago";
}

StatTriple last_seen(std::string title, std::optional<Timestamp> time, Timestamp now) {
  // Without a time there is no exact time to give as the third value either.
  if (!time) return {std::move(title), "Never", std::nullopt};
  return {std::move(title), age(now.ms, time->ms), lt::exact(*time)};
}

std::optional<std::string> port_label(std::optional<sorvanel_core::rules::types::PortRange> ports,
                                      std::optional<sorvanel_core::rules::types::Protocol> protocol) {
  // Protocol and ports are worded separately and then joined: "TCP port 443" with both, "Port 443"
  // or "TCP" with one, and no label with neither.
  std::optional<std::string> proto;
  if (protocol) {
    if (protocol->is_tcp()) {
      proto = "TCP";
    } else if (protocol->is_udp()) {
      proto = "UDP";
    } else {
      proto = "Protocol " + std::to_string(protocol->number);
    }
  }
  std::optional<std::string> port;
  if (ports) {
    port = ports->from == ports->to ? "port " + std::to_string(ports->from)
                                    : "ports " + std::to_string(ports->from) + "\u2013" + std::to_string(ports->to);
  }
  if (proto && port) return *proto + " " + *port;
  // Standing alone, the text starts the label, so its small first letter is made a capital.
  if (port) {
    (*port)[0] = static_cast<char>((*port)[0] - 'a' + 'A');
    return port;
  }
  return proto;
}

std::string path_label(std::string_view path, std::optional<std::string_view> home) {
  // A path for which bundle_path finds a bundle is shown as that bundle, any other as it is.
  const std::string_view shown = sorvanel_core::icons::bundle_path(path).value_or(path);
  // The home folder must end at a slash or at the end of the path, so a home of /Users/me does not
  // shorten /Users/media.
  if (home && shown.starts_with(*home) && (shown.size() == home->size() || shown[home->size()] == '/')) {
    return "~" + std::string(shown.substr(home->size()));
  }
  return std::string(shown);
}

std::string middle_truncate(std::string_view text, std::size_t max) {
  // Counted and cut in code points, not bytes, so no UTF-8 sequence is split.
  const std::u32string chars = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
  // Below 3 there is no room for both ends and the ellipsis, and the text comes back whole, longer
  // than max.
  if (max < 3 || chars.size() <= max) return std::string(text);
  // The end gets the larger share: with max 10, 3 characters of the head, the ellipsis and 6 of
  // the tail.
  const std::size_t head = 2 * (max - 1) / 5;
  const std::size_t tail = max - 1 - head;
  const std::u32string cut = chars.substr(0, head) + U'\u2026' + chars.substr(chars.size() - tail);
  return QString::fromStdU32String(cut).toStdString();
}

std::string place_label(const sorvanel_core::report::Place& place) {
  using Kind = sorvanel_core::report::Place::Kind;
  switch (place.kind) {
    case Kind::Domain:
    case Kind::Host:
      return place.text;
    case Kind::Address:
      return place.addr.to_string();
    case Kind::Discovery:
      return "Nearby devices";
    case Kind::Dns:
      return "DNS lookup";
    case Kind::Unknown:
      break;
  }
  return "Unknown";
}

std::string dest_match_label(const DestMatch& match) {
  switch (match.kind) {
    case DestMatch::Kind::Any:
      return "Anywhere";
    case DestMatch::Kind::Scope:
      // A scope that matches no case leaves the inner switch and reads "Anywhere".
      switch (match.scope) {
        case DestScope::Local:
          return "Local network";
        case DestScope::Internet:
          return "The internet";
        case DestScope::Discovery:
          return "Nearby devices";
      }
      return "Anywhere";
    case DestMatch::Kind::Domain:
    case DestMatch::Kind::Host:
      return match.name;
    case DestMatch::Kind::Ip:
      return match.addr.to_string();
    case DestMatch::Kind::Cidr:
      return match.cidr.to_string();
  }
  return "Anywhere";
}

std::string app_match_label(const AppMatch& match, std::optional<std::string_view> home) {
  using Kind = AppMatch::Kind;
  switch (match.kind) {
    case Kind::Any:
      return "All apps";
    case Kind::Team:
      return "Team " + match.team_id;
    case Kind::Signing:
      // The key carries only the one field the rule matches on, so display_name has nothing else
      // to take the name from.
      return sorvanel_core::event::AppKey{std::nullopt, match.signing_id, std::nullopt}.display_name();
    case Kind::Path:
      return sorvanel_core::event::AppKey{std::nullopt, std::nullopt, match.path}.display_name();
    case Kind::PathPrefix:
      return path_label(match.path, home);
    case Kind::System:
      return "System services";
    case Kind::Signed:
      return "Signed apps";
    case Kind::Unsigned:
      return "Unsigned apps";
    case Kind::Browser:
      return "Web browsers";
  }
  return "All apps";
}

std::vector<Tick> time_ticks(double now_ms, double start_ms, double end_ms, double width) {
  const std::int64_t step = choose_step(end_ms - start_ms, width);
  const bool day_steps = step >= kDay;
  const auto start = static_cast<std::int64_t>(start_ms);
  const auto now = Timestamp{static_cast<std::int64_t>(now_ms)};
  const std::int64_t start_offset = offset(start);
  // The first grid line at or after the start, counted from 1970 in local time. The ticks
  // therefore stay put while the range slides: with 15 minute steps, a range from 10:07 starts at
  // 10:15.
  const std::int64_t first_wall = ceil_div(start + start_offset, step) * step;

  std::vector<std::int64_t> times;
  std::int64_t last_offset = start_offset;
  std::int64_t t = day_steps ? from_wall(first_wall, start_offset) : first_wall - start_offset;
  for (std::int64_t k = 0; static_cast<double>(t) <= end_ms; ++k) {
    // A tick moved back onto the grid may land on or before the previous one; it is then left out,
    // so the times strictly ascend.
    if (times.empty() || t > times.back()) times.push_back(t);
    if (day_steps) {
      // Days are counted on the local calendar: the next midnight is found
      // with the offset in force at it, not the one at the first tick.
      const std::int64_t wall = first_wall + (k + 1) * step;
      t = from_wall(wall, last_offset);
      last_offset = offset(t);
      continue;
    }
    // Clock steps run in real time; after a change of offset a tick that no
    // longer falls on the local grid moves to the nearest grid line (the
    // later one of two as near).
    t += step;
    const std::int64_t off = offset(t);
    if (floor_div(t + off, step) * step != t + off) {
      // Three hours after a midnight followed by a jump of one hour forward the clock shows 04:00,
      // which is off a 3 hour grid. Adding half a step and rounding down gives 03:00.
      t = from_wall(floor_div(t + off + step / 2, step) * step, off);
    }
  }

  std::vector<Tick> ticks;
  ticks.reserve(times.size());
  for (const std::int64_t time : times) {
    std::string label = lt::time_of_day(Timestamp{time});
    // Midnight shows the date instead, which marks where a new day begins.
    if (day_steps || label == "00:00") label = lt::date(Timestamp{time}, now);
    ticks.push_back({time, std::move(label)});
  }
  // Bare clock times would not tell which day they belong to, so when no label has a letter and
  // the first tick is not today, the first label is replaced. The check for an empty list comes
  // first, since none_of is true for one and front() needs an element.
  if (!ticks.empty() && std::none_of(ticks.begin(), ticks.end(), [](const Tick& k) { return has_letter(k.label); }) &&
      lt::date(Timestamp{ticks.front().time_ms}, now) != lt::date(now, now)) {
    ticks.front().label = lt::clock(Timestamp{ticks.front().time_ms}, now);
  }
  return ticks;
}

}  // namespace Sorvanel::format
