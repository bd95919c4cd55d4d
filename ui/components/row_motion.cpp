#include "ui/components/row_motion.h"

#include <algorithm>
#include <functional>

#include "ui/components/animation_steps.h"
#include "ui/components/easing.h"

namespace Sorvanel::components::table {

std::size_t MotionIdHash::operator()(const MotionId& id) const noexcept {
  const std::size_t a = std::hash<std::uint64_t>{}(id.key);
  const std::size_t b = std::hash<std::uint64_t>{}(id.generation);
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

std::optional<MotionId> motion_id(const RowMotion& motion, std::uint64_t key) {
  if (!motion.entries.contains(key)) return std::nullopt;
  return MotionId{key, motion.generation};
}

float row_ease(float t) { return easing::quintic_out(std::clamp(t, 0.0f, 1.0f)); }

RowLook row_look(const MotionEntry& entry, float t) {
  const float x = row_ease(t);
  if (entry.appeared) return {0, steps::appearing_row_opacity(x)};
  return {steps::moving_row_top(entry.shift, x), 1};
}

}  // namespace Sorvanel::components::table
