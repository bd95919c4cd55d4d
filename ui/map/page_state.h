// The world map page's own state between frames: which country is hovered
// and which card is open, how far the card is open, where it goes, what it
// lists, and how the per-country animation carries over when new page data
// replaces the markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/map/markers.h"
#include "ui/map/viewport.h"
#include "ui/state/time_window.h"

namespace Sorvanel::map {

// A chip or dot: its marker and the world copy it is drawn in.
struct MarkerRef {
  std::size_t index = 0;
  int copy = 0;
  friend bool operator==(const MarkerRef&, const MarkerRef&) = default;
};

// The per-marker animation the page keeps beside the marker list.
struct MarkerMotion {
  float nudge = 0;
  float nudge_velocity = 0;
  EdgeChip edge;
  Vec edge_velocity;
};

// Hover, selection and the card's opening.
class CardState {
 public:
  std::optional<MarkerRef> hover;
  std::optional<MarkerRef> selected;
  std::optional<Instant> hover_start;
  std::optional<Instant> hover_end;
  float progress = 0;  // how far the card is open
  bool pointer_in_card = false;
  std::optional<Rect> card_bounds;
  std::optional<Rect> selected_chip;

  // The pointer entered or left a chip or dot.
  void on_hover(bool entered, MarkerRef ref, Instant now);
  // A move without the button down: the pointer may travel from the chip
  // into the card and stay there. True when the view redraws.
  bool on_pointer_move(Vec pointer, Instant now);
  // A press on the map clears the hover.
  void clear_hover() { hover.reset(); }
  // One frame; true while the card still moves or waits.
  bool step(Instant now, float dt);

  // The opacity of a chip while another marker's card is open.
  float other_chip_opacity(std::size_t index) const;
};

// New markers from new page data: each takes the motion of the first old
// marker with its label; hover and selection follow their country or go.
void remap(const MarkerSet& old_set, const MarkerSet& new_set, std::vector<MarkerMotion>& motion, CardState& card);

// Where the card goes: centred on x, its top at `top` (padding included).
struct CardPlacement {
  enum class Side : std::uint8_t { Above, Below, Beside };
  Side side = Side::Above;
  float x = 0;
  float top = 0;
};
CardPlacement place_card(Vec anchor, float card_height, float map_width, float map_height, const std::string& label,
                         float progress);

// A card's section: how many rows, whether a rest line follows.
struct CardSection {
  std::size_t rows = 0;
  std::uint64_t total = 0;
};
// 48 px plus, for each section with a total, 26 px, 24 px a row and 22 px
// for a rest line.
float card_height(const std::vector<CardSection>& sections);

// What the card of a marker lists: the indexes of its row items and of its
// further icons, and the section's total.
struct CardPick {
  std::vector<std::size_t> rows;
  std::vector<std::size_t> icons;
  std::uint64_t total = 0;
};
// The first three destinations as rows, the fourth to eighth as icons.
CardPick pick_destinations(const Marker& marker);
// The first three apps whose identity is known, scanning from the start; up
// to five known ones from the fourth position on as icons.
CardPick pick_apps(const Marker& marker, const std::vector<bool>& known);

// "No internet traffic: last 15 minutes".
std::string no_traffic_notice(state::TimeWindow window);

// The country data's credit and the page it opens.
inline constexpr const char* CREDIT_TEXT = "Locations: IPtoASN";
inline constexpr const char* CREDIT_URL = "https://iptoasn.com/";

}  // namespace Sorvanel::map
