/*
 * Tracks which marker is hovered or selected and works out how far its card is open, where it goes
 * and what it lists. Hover events and pointer moves record the hover and its times; step() turns
 * these into a selection and moves the opening along, so it has to run each frame until it returns
 * false. Markers are referred to by index, so remap() must carry those references over when a new
 * marker set replaces the old one. The placement, height and picking functions keep no state.
 */
#include "ui/map/page_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>


namespace Sorvanel::map {

namespace {

constexpr double kHoverDelay = 0.2;   // s a hover must last before a closed card opens
constexpr double kLinger = 0.18;      // s the card stays after the hover ends
constexpr float kOpenTime = 0.14f;    // s
constexpr float kCloseTime = 0.1f;    // s
constexpr float kCardHalfWidth = 128.0f;
constexpr float kCardEdge = 8.0f;

bool inside(const Rect& r, Vec p) { return r.contains(p); }

}  // namespace

// Going straight from one chip to another keeps the first start time, so the delay does not begin
// again. A leave counts only for the chip still hovered: if B's enter comes before A's leave, the
// late leave does not clear B.
void CardState::on_hover(bool entered, MarkerRef ref, Instant now) {
  if (entered) {
    if (!hover) hover_start = now;
    hover = ref;
  } else if (hover == ref) {
    hover_end = now;
    hover.reset();
  }
}

bool CardState::on_pointer_move(Vec pointer, Instant now) {
  // The bounds count only while the card is at least partly open, as they may be left from an
  // earlier one. Inside them the hover is held on the selected marker, which keeps its card open.
  if (progress > 0 && card_bounds && inside(*card_bounds, pointer)) {
    pointer_in_card = true;
    if (!hover && selected) {
      hover = selected;
      hover_start = now;
    } else if (hover && selected && *hover != *selected) {
      hover = selected;
    } else if (hover && !selected) {
      hover_end = now;
      hover.reset();
    }
    return true;
  }
  if (!pointer_in_card) return false;
  pointer_in_card = false;
  // Going back from the card to its own chip keeps the hover, so the card does not start to close.
  if (selected_chip && inside(*selected_chip, pointer)) return false;
  hover_end = now;
  hover.reset();
  return true;
}

// The delay applies only to a closed card. A hover begun at 10.0 still waits at 10.1 and opens by
// 10.25; with the card past 0.02 open, a hover on another chip selects it at once.
bool CardState::step(Instant now, float dt) {
  const bool waiting = hover && progress < 0.02f && hover_start && now - *hover_start < kHoverDelay;
  if (hover && !waiting) selected = hover;
  const bool lingering = hover_end && now - *hover_end < kLinger;
  const bool open = (hover && !waiting) || lingering;
  const float target = open ? 1.0f : 0.0f;
  if (open) {
    // At 16 ms a frame opening takes 9 frames (0.14 / 0.016 = 8.75) and closing 7 (0.1 / 0.016 =
    // 6.25).
    progress = std::min(progress + dt / kOpenTime, 1.0f);
  } else {
    progress = std::max(progress - dt / kCloseTime, 0.0f);
  }
  // The selection outlasts the hover until the card is fully closed, so there is still a marker to
  // show while it closes.
  if (!open && progress == 0) selected.reset();
  // Waiting and lingering count as movement although progress may already be at its target;
  // without further frames nothing would notice that their time is up.
  return progress != target || waiting || lingering;
}

float CardState::other_chip_opacity(std::size_t index) const {
  if (!selected || selected->index == index) return 1.0f;
  const float closed = 1.0f - progress;
  // Falls quickly at first, then levels off at 0.25: at progress 0.5 it is 1 - 0.75 * (1 - 0.125),
  // about 0.34.
  return 1.0f - 0.75f * (1.0f - closed * closed * closed);
}

void remap(const MarkerSet& old_set, const MarkerSet& new_set, std::vector<MarkerMotion>& motion, CardState& card) {
  // Sized for the new set, so a country without a predecessor starts at rest.
  std::vector<MarkerMotion> next(new_set.markers.size());
  auto old_index = [&](const std::string& label) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < old_set.markers.size(); ++i) {
      if (old_set.markers[i].label == label) return i;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < new_set.markers.size(); ++i) {
    auto j = old_index(new_set.markers[i].label);
    if (!j || *j >= motion.size()) continue;
    next[i] = motion[*j];
    if (!next[i].edge.placed) next[i].edge = {};
  }
  auto follow = [&](std::optional<MarkerRef>& ref) {
    if (!ref) return;
    // A reference beyond the old set has no label to follow and is dropped before one is read.
    if (ref->index >= old_set.markers.size()) {
      ref.reset();
      return;
    }
    const std::string& label = old_set.markers[ref->index].label;
    for (std::size_t i = 0; i < new_set.markers.size(); ++i) {
      if (new_set.markers[i].label == label) {
        ref->index = i;
        return;
      }
    }
    ref.reset();
  };
  follow(card.hover);
  const bool had_selection = card.selected.has_value();
  follow(card.selected);
  // A selected country that is gone takes its card with it at once.
  if (had_selection && !card.selected) {
    card.progress = 0;
    card.card_bounds.reset();
    card.selected_chip.reset();
    card.pointer_in_card = false;
  }
  motion = std::move(next);
}

// Tries above the anchor, then below, then beside it. On an 800 by 600 map with a card 200 high,
// an anchor at y 300 puts it above with its top at 90 once open; at y 150 it goes below, at 160.
// The slide starts 6 px nearer the anchor and shrinks to 0.
CardPlacement place_card(Vec anchor, float card_height, float map_width, float map_height, const std::string& label,
                         float progress) {
  const float low = kCardHalfWidth + kCardEdge;
  const float high = map_width - kCardHalfWidth - kCardEdge;
  // On a map narrower than 272 px low exceeds high, and low wins.
  auto clamp_x = [&](float x) { return std::max(low, std::min(x, high)); };
  const float slide = 6.0f * (1.0f - progress);
  CardPlacement out;
  out.x = clamp_x(anchor.x);
  if (anchor.y - (card_height + 24.0f) >= kCardEdge) {
    out.side = CardPlacement::Side::Above;
    out.top = anchor.y - 10.0f - card_height + slide;
  } else if (anchor.y + 24.0f + card_height <= map_height - kCardEdge) {
    out.side = CardPlacement::Side::Below;
    out.top = anchor.y + 10.0f - slide;
  } else {
    out.side = CardPlacement::Side::Beside;
    // Clears half the chip, a gap of 6 px and half the card, toward the side of the map with more
    // room.
    const float shift = chip_width(label) / 2.0f + 6.0f + kCardHalfWidth;
    out.x = clamp_x(anchor.x <= map_width / 2.0f ? anchor.x + shift : anchor.x - shift);
    out.top = std::max(kCardEdge, std::min(anchor.y - card_height / 2.0f, map_height - kCardEdge - card_height));
  }
  return out;
}

// Five destinations in 3 rows give 48 + 26 + 72 + 22 = 168 px.
float card_height(const std::vector<CardSection>& sections) {
  float height = 48.0f;
  for (const CardSection& s : sections) {
    if (s.total == 0) continue;
    height += 26.0f + 24.0f * static_cast<float>(s.rows);
    if (s.total > s.rows) height += 22.0f;
  }
  return height;
}

// Ten destinations give rows 0 to 2, icons 3 to 7 and a total of 10.
CardPick pick_destinations(const Marker& marker) {
  CardPick pick;
  for (std::size_t i = 0; i < marker.destinations.size() && i < 8; ++i) (i < 3 ? pick.rows : pick.icons).push_back(i);
  pick.total = marker.destinations.size();
  return pick;
}

CardPick pick_apps(const Marker& marker, const std::vector<bool>& known) {
  CardPick pick;
  // An app beyond the end of `known` counts as unknown.
  auto is_known = [&](std::size_t i) { return i < known.size() && known[i]; };
  for (std::size_t i = 0; i < marker.apps.size() && pick.rows.size() < 3; ++i) {
    if (is_known(i)) pick.rows.push_back(i);
  }
  for (std::size_t i = 3; i < marker.apps.size() && pick.icons.size() < 5; ++i) {
    if (is_known(i)) pick.icons.push_back(i);
  }
  // Counts unknown apps too, so a section can have a total and yet no rows.
  pick.total = marker.apps.size();
  return pick;
}

std::string no_traffic_notice(state::TimeWindow window) {
  std::string description(state::label(window));
  std::ranges::transform(description, description.begin(),
                         [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return "No internet traffic: " + description;
}

}  // namespace Sorvanel::map
