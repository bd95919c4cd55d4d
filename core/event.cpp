/*
 * Turns clock readings into millisecond time stamps, program identities into names for display,
 * directions into words and back, and identities and flow ids into hash values. The clock and
 * file-time readings both end in from_timespec, so they share one rounding rule and one floor at
 * 0. Nothing here keeps state, and text that cannot be resolved yields a fallback or an empty
 * optional, not an error.
 */
#include "core/event.h"

#include <ctime>
#include <vector>

#include "core/hash.h"

namespace sorvanel_core::event {

Timestamp Timestamp::from_timespec(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || (seconds == 0 && nanoseconds < 0)) return Timestamp{0};
  // The division drops the part below a millisecond: 1 s and 1,999,999 ns give 1001.
  return Timestamp{seconds * 1000 + nanoseconds / 1'000'000};
}

Timestamp Timestamp::from_system(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Rounding down, not towards zero, keeps the remainder between 0 and 999,999,999 ns for times
  // before 1970 too.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  if (since.count() < 0) return Timestamp{0};
  return from_timespec(seconds.count(), nanos.count());
}

Timestamp Timestamp::now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return from_timespec(ts.tv_sec, ts.tv_nsec);
}

namespace {

// The pieces are views into `path` and must not outlive it. Empty pieces are kept: "/usr/x" gives
// "", "usr", "x", and an empty path gives one empty piece.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool skipped_component(std::string_view c) {
  if (c.empty()) return true;
  // A leading digit marks version directories such as "2.1".
  if (c.front() >= '0' && c.front() <= '9') return true;
  return c == "bin" || c == "latest" || c == "current" || c == "versions";
}

std::string drop_vendor_prefix(std::string_view candidate) {
  constexpr std::string_view prefix = "com.apple.";
  if (candidate.starts_with(prefix)) candidate.remove_prefix(prefix.size());
  return std::string(candidate);
}

}  // namespace

std::string AppKey::display_name() const {
  const std::vector<std::string_view> parts = split_path(path ? std::string_view(*path) : "");
  constexpr std::string_view bundle = ".app";
  // Searching from the front lets the outermost bundle win: a helper in "/A.app/Contents/B.app/"
  // is shown as "A".
  for (std::string_view c : parts) {
    if (c.size() >= bundle.size() && c.ends_with(bundle)) {
      return std::string(c.substr(0, c.size() - bundle.size()));
    }
  }
  // From the end, "/opt/tool/versions/2.1/bin" skips "bin", "2.1" and "versions" and gives "tool".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!skipped_component(*it)) return drop_vendor_prefix(*it);
  }
  if (signing_id) return drop_vendor_prefix(*signing_id);
  return "Unknown";
}

std::string_view to_word(Direction d) {
  switch (d) {
    case Direction::Any: return "any";
    case Direction::Inbound: return "in";
    case Direction::Outbound: return "out";
  }
  // Reached only by a value outside the three enumerators.
  return "any";
}

std::optional<Direction> direction_from_word(std::string_view word) {
  if (word == "any") return Direction::Any;
  if (word == "in") return Direction::Inbound;
  if (word == "out") return Direction::Outbound;
  return std::nullopt;
}

}  // namespace sorvanel_core::event

std::size_t std::hash<sorvanel_core::event::AppKey>::operator()(
    const sorvanel_core::event::AppKey& key) const noexcept {
  // These are the fields operator== compares, so equal keys hash alike.
  std::size_t seed = 0;
  sorvanel_core::hash_field(seed, key.team_id);
  sorvanel_core::hash_field(seed, key.signing_id);
  sorvanel_core::hash_field(seed, key.path);
  return seed;
}

std::size_t std::hash<sorvanel_core::event::FlowUuid>::operator()(
    const sorvanel_core::event::FlowUuid& id) const noexcept {
  // The explicit length makes zero bytes count like the others.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
}
