// The motion of list rows after a data update: rows that appeared fade in,
// rows that changed place slide from their old place to the new one, for
// 220 ms with a quintic ease-out. A row's animation is named by its key and
// the list's generation together, so a new generation restarts it and no two
// rows ever share one, however large their keys grow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace Sorvanel::components::table {

inline constexpr int kRowMotionMs = 220;
// One row position of the slide, in px (a little more than the 48 px row).
inline constexpr float kRowStep = 53.0f;

struct MotionEntry {
  bool appeared = false;  // a new row: fades in
  float shift = 0;        // signed row positions from the old place to the new
};

// Rows further down than this never animate: a list remembers where its
// first rows stood, no more.
inline constexpr std::size_t kMotionRows = 200;
// A row that moved more places than this plays the entering animation.
inline constexpr std::size_t kMaxSlideRows = 5;

// What a list keeps of its last update; it increments the generation on
// every update. A list re-ordered through `rebuild` names its entries by
// display position.
struct RowMotion {
  std::unordered_map<std::uint64_t, MotionEntry> entries;
  std::uint64_t generation = 0;
  // Where each of the first rows of the last order stood, by row key.
  std::unordered_map<std::string, std::uint64_t> positions;

  // The state after the rows were put in a new order (`keys`, in display
  // order; a row key names the same row across reloads): each row among the
  // first kMotionRows that moved 1 to kMaxSlideRows places slides from its
  // old place, one that moved further or was not among the previous first
  // rows enters, one that kept its place stays still. Without `animate` no
  // row moves, but the new places are remembered for the next order.
  static RowMotion rebuild(const RowMotion& previous, std::span<const std::string> keys, bool animate);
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

// The progress from which the row's look stays within half a pixel of its
// place and half a colour level of full opacity until the end: drawing the
// rest of the animation would show nothing new, so the row may rest in its
// final look from there on.
float row_rests_at(const MotionEntry& entry);

}  // namespace Sorvanel::components::table
