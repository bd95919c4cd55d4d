// The world map's projection: longitude and latitude to map units, the
// Miller cylindrical projection cut at 84 degrees north and 57 south, one
// copy of the world 2048 units wide. 32-bit floats throughout, as the map
// draws in them.
#pragma once

namespace Sorvanel::map {

inline constexpr float WORLD_WIDTH = 2048.0f;
inline constexpr float PI = 3.1415927f;
// Projected values of the top edge (84 degrees north) and of the world's
// height (top minus the bottom edge at 57 degrees south).
inline constexpr float PROJECTED_TOP = 2.0016179f;
inline constexpr float PROJECTED_SPAN = 3.1219449f;
// W / (2 pi / span) in 32-bit floats: exactly 1017.5958251953125.
inline constexpr float WORLD_HEIGHT = WORLD_WIDTH / (2.0f * PI / PROJECTED_SPAN);

struct WorldPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

// 180 degrees west at x = 0, east at x = W; 84 degrees north at y = 0, y
// growing southwards. Latitudes beyond the edges project outside [0, H].
WorldPoint project(float longitude, float latitude);

// x modulo the world's width, in [0, width): the strip repeats.
float wrap_x(float x, float width = WORLD_WIDTH);
// The shortest horizontal offset from a to b, in [-width/2, width/2).
float shortest_offset(float a, float b, float width = WORLD_WIDTH);

}  // namespace Sorvanel::map
