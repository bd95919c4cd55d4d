/*
 * Works out which rows of a list move after an update and how each one looks while it does.
 * `rebuild` compares the new order with the remembered one and records an entry per moving row;
 * `row_look` turns an entry and a progress into offset and opacity, and `row_rests_at` tells when
 * drawing can stop. Each rebuild raises the generation, which changes the id of every entry.
 */
#include "ui/components/row_motion.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/components/animation_steps.h"
#include "ui/components/easing.h"

namespace Sorvanel::components::table {

std::size_t MotionIdHash::operator()(const MotionId& id) const noexcept {
  const std::size_t a = std::hash<std::uint64_t>{}(id.key);
  const std::size_t b = std::hash<std::uint64_t>{}(id.generation);
  // Shifting and adding before the XOR makes the order of the two parts count; a plain XOR would
  // give 0 whenever key and generation hash alike.
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

std::optional<MotionId> motion_id(const RowMotion& motion, std::uint64_t key) {
  if (!motion.entries.contains(key)) return std::nullopt;
  return MotionId{key, motion.generation};
}

RowMotion RowMotion::rebuild(const RowMotion& previous, std::span<const std::string> keys, bool animate) {
  RowMotion next;
  next.generation = previous.generation + 1;
  const std::size_t count = std::min(keys.size(), kMotionRows);
  next.positions.reserve(count);
  // A key given twice keeps its last place.
  for (std::size_t i = 0; i < count; ++i) next.positions[keys[i]] = i;
  // Positions are filled before this return, so the next animated update still has an order to
  // compare with.
  if (!animate) return next;
  for (const auto& [key, now] : next.positions) {
    const auto before = previous.positions.find(key);
    if (before == previous.positions.end()) {
      next.entries[now] = {true, 0};
      continue;
    }
    const std::uint64_t old = before->second;
    if (old == now) continue;
    const std::uint64_t distance = old > now ? old - now : now - old;
    if (distance > kMaxSlideRows) {
      next.entries[now] = {true, 0};
    } else {
      // Both places become floats before the subtraction, since unsigned values would wrap: from 3
      // to 5 gives -2.
      next.entries[now] = {false, static_cast<float>(old) - static_cast<float>(now)};
    }
  }
  return next;
}

float row_ease(float t) { return easing::quintic_out(std::clamp(t, 0.0f, 1.0f)); }

RowLook row_look(const MotionEntry& entry, float t) {
  const float x = row_ease(t);
  if (entry.appeared) return {0, steps::appearing_row_opacity(x)};
  return {steps::moving_row_top(entry.shift, x), 1};
}

float row_rests_at(const MotionEntry& entry) {
  // What is left of the motion at t is (1 - t)^5 of its whole: the opacity
  // from 0 to 1, or the slide's distance.
  constexpr float kHalfLevel = 0.5f / 255.0f;
  constexpr float kHalfPixel = 0.5f;
  const float whole = entry.appeared ? 1.0f : std::abs(entry.shift) * kRowStep;
  const float allowed = entry.appeared ? kHalfLevel : kHalfPixel;
  if (whole <= allowed) return 0;
  // Solves (1 - t)^5 × whole = allowed for t. A slide of one row, 53 px, rests from about 0.61.
  return std::clamp(1.0f - std::pow(allowed / whole, 0.2f), 0.0f, 1.0f);
}

}  // namespace Sorvanel::components::table
