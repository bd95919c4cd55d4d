/*
 * Turns degrees into map units and measures horizontal distances across the repeating strip's
 * seam.
 */
#include "ui/map/projection.h"

#include <cmath>

namespace Sorvanel::map {

namespace {
constexpr float kRadiansPerDegree = 0.017453292f;
}

WorldPoint project(float longitude, float latitude) {
  const float lambda = longitude * kRadiansPerDegree;
  const float phi = latitude * kRadiansPerDegree;
  const float x = (lambda + PI) / PROJECTED_SPAN / (2.0f * PI / PROJECTED_SPAN) * WORLD_WIDTH;
  // Negated, so north is negative: 84 degrees gives about -2.0016, hence y = 0.
  const float miller = -1.25f * std::log(std::tan(PI / 4.0f + 0.4f * phi));
  const float y = (miller - (-PROJECTED_TOP)) / PROJECTED_SPAN * WORLD_HEIGHT;
  return {x, y};
}

float wrap_x(float x, float width) {
  float r = std::fmod(x, width);
  // fmod keeps the sign of x: with width 2048, -1 becomes 2047.
  if (r < 0) r += width;
  // fmod of a tiny negative number plus the width rounds to the width itself.
  return r >= width ? 0.0f : r;
}

// At width 2048, from 2000 to 100: -876 wraps to 1172, giving 148, eastwards.
float shortest_offset(float a, float b, float width) { return wrap_x(b - a + width / 2.0f, width) - width / 2.0f; }

}  // namespace Sorvanel::map
