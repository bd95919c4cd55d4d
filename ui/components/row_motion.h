// The motion of list rows after a data update: rows that appeared fade in,
// rows that changed place slide from their old place to the new one, for
// 220 ms with a quintic ease-out. A row's animation is named by its key and
// the list's generation together, so a new generation restarts it and no two
// rows ever share one, however large their keys grow.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace Sorvanel::components::table {

inline constexpr int kRowMotionMs = 220;
// One row position of the slide, in px (a little more than the 48 px row).
inline constexpr float kRowStep = 53.0f;

struct MotionEntry {
  bool appeared = false;  // a new row: fades in
  float shift = 0;        // signed row positions from the old place to the new
};

// What a list keeps of its last update; it increments the generation on
// every update.
struct RowMotion {
  std::unordered_map<std::uint64_t, MotionEntry> entries;
  std::uint64_t generation = 0;
};

// The name of one row's animation.
struct MotionId {
  std::uint64_t key = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const MotionId&, const MotionId&) = default;
};

struct MotionIdHash {
  std::size_t operator()(const MotionId& id) const noexcept;
};

// The row's animation, or none when the record does not name the key.
std::optional<MotionId> motion_id(const RowMotion& motion, std::uint64_t key);

// e(t) = 1 - (1 - t)^5 for t in 0..1.
float row_ease(float t);

// The row's look at linear progress t (0 to 1 over the 220 ms).
struct RowLook {
  float top = 0;      // px below its place
  float opacity = 1;
  friend bool operator==(const RowLook&, const RowLook&) = default;
};
RowLook row_look(const MotionEntry& entry, float t);

}  // namespace Sorvanel::components::table
