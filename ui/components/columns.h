// The responsive column layout of the list tables: hides the least important
// columns when the width runs short and shares spare width among the columns
// that may grow, none beyond its maximum. Header and row cells use the same
// widths with the same gap, so the columns line up.
#pragma once

#include <cstdint>
#include <vector>

namespace Sorvanel::components::columns {

// The gap between two shown columns, in px.
inline constexpr float kGap = 12.0f;

struct Column {
  float base = 0;     // px, always given while shown
  float maximum = 0;  // px, never passed
  float weight = 0;   // share of the spare width; 0 never grows
  std::uint8_t drop_priority = 0;  // highest hidden first; 0 never hidden
};

// One entry per column; hidden columns keep their base width.
struct Placed {
  float width = 0;
  bool shown = true;
  friend bool operator==(const Placed&, const Placed&) = default;
};

std::vector<Placed> layout(const std::vector<Column>& columns, float available);

}  // namespace Sorvanel::components::columns
