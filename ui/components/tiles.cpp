/*
 * Picks the fixed symbol and gradient of each page, and the label, badge kind and colour of a
 * destination.
 */
#include "ui/components/tiles.h"

#include "ui/components/monogram.h"

namespace Sorvanel::components::tiles {

PageTile page_tile(Page page) {
  using symbols::Kind;
  switch (page) {
    case Page::Timeline: return {Kind::Bars, {0.13f, 0.95f, 0.56f, 1}, {0.105f, 0.94f, 0.48f, 1}};
    case Page::WorldMap: return {Kind::Map, {0.40f, 0.60f, 0.56f, 1}, {0.37f, 0.70f, 0.38f, 1}};
    case Page::Applications: return {Kind::AppGrid, {0.76f, 0.70f, 0.66f, 1}, {0.73f, 0.65f, 0.50f, 1}};
    case Page::Destinations: return {Kind::Globe, {0.58f, 0.85f, 0.64f, 1}, {0.62f, 0.80f, 0.48f, 1}};
    case Page::Firewall: return {Kind::Shield, {0.03f, 0.85f, 0.66f, 1}, {0.99f, 0.75f, 0.52f, 1}};
    case Page::Settings: return {Kind::Gear, {0.60f, 0.06f, 0.66f, 1}, {0.60f, 0.08f, 0.46f, 1}};
  }
  // Reached only by a value that matches none of the cases above.
  return {Kind::Gear, {}, {}};
}

Destination destination(const sorvanel_core::report::Place& place, const theme::Theme& theme) {
  using Kind = sorvanel_core::report::Place::Kind;
  switch (place.kind) {
    case Kind::Domain:
    case Kind::Host:
      // The colour depends on the name and the palette, so it has to be asked for again when the
      // palette changes; the globe badges use the muted text colour instead.
      return {place.text, false, monogram_colour(place.text, theme.dark)};
    case Kind::Address:
      return {place.addr.to_string(), true, theme.text_muted};
    default:
      // All remaining kinds share this one label.
      return {"Unknown", true, theme.text_muted};
  }
}

}  // namespace Sorvanel::components::tiles
