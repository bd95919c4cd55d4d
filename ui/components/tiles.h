// The measures and colours of the square pictures that name apps,
// destinations and pages: every measure is a fraction of the side s, so one
// tile serves every size.
#pragma once

#include <cstdint>
#include <string>

#include "core/report/place.h"
#include "ui/components/symbols.h"
#include "ui/theme/theme.h"

namespace Sorvanel::components::tiles {

// All four corners of every tile.
inline constexpr float corner_radius(float s) { return 0.225f * s; }

// Monogram and symbol badges lay their colour over the tile at this alpha.
inline constexpr float kBadgeAlpha = 0.18f;

// The gradient tiles of the pages: a white symbol (variant 1) on a vertical
// gradient, edged with a faint white border.
enum class Page : std::uint8_t { Timeline, WorldMap, Applications, Destinations, Firewall, Settings };
struct PageTile {
  symbols::Kind kind;
  theme::Hsla top;
  theme::Hsla bottom;
};
PageTile page_tile(Page page);

// What a destination badge shows: its label, and either the monogram tile of
// the name (with the website icon when there is one) or a globe badge.
struct Destination {
  std::string label;
  bool globe = false;
  theme::Hsla colour;  // the monogram's, or the globe's muted text colour
};
Destination destination(const sorvanel_core::report::Place& place, const theme::Theme& theme);

}  // namespace Sorvanel::components::tiles
