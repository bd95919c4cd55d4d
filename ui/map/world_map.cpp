/*
 * Turns page data, live rates and pointer input into the marker elements and the card view of one
 * frame. render is the centre: it takes new data, steps the label nudges, edge chips, card, pulses
 * and camera, and then build lists what is to be shown. markers_, motion_ and nudges_ are matched
 * by index, so they are replaced together when data changes. Presses and drags go to input_, which
 * holds the camera, while hovering goes to card_. The result of render tells whether something
 * still moves.
 */
#include "ui/map/world_map.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::map {

namespace {

constexpr float kNudgeOmega = 18.0f;
constexpr float kEdgeOmega = 34.0f;
constexpr double kMaxFrame = 0.05;  // s

}  // namespace

// One marker for each country, in the order of the data.
std::vector<Marker> project_markers(const load::page_data::WorldMap& data) {
  std::vector<Marker> markers;
  markers.reserve(data.countries.size());
  for (const load::CountryTraffic& c : data.countries) {
    markers.push_back(project_marker(c.country.name, c.places, c.apps, c.country.longitude, c.country.latitude,
                                     c.bytes_in, c.bytes_out));
  }
  return markers;
}

// Starts with an empty set, not a null pointer, so the other methods read markers_ without a
// check. Later sets copy home from the one before.
WorldMap::WorldMap(WorldPoint home)
    : input_(home), markers_(std::make_shared<const MarkerSet>(MarkerSet{{}, home})) {}

Transform WorldMap::transform() const {
  const Viewport& v = input_.viewport();
  return Transform{{0, 0}, {v.view_width, v.view_height}, {v.centre_x, v.centre_y}, v.zoom, v.world_width};
}

std::vector<Pulses::Position> WorldMap::pulse_positions() const { return pulses_.positions(marker_of_label_); }

// A card that is selected but still at progress 0 counts as not open.
std::optional<std::pair<std::size_t, float>> WorldMap::open_card() const {
  if (!card_.selected || card_.progress <= 0) return std::nullopt;
  return std::pair{card_.selected->index, card_.progress};
}

void WorldMap::forget_data() {
  // Without this, take would ignore the same page if it were handed in again. The camera in input_
  // stays where it is.
  last_data_.reset();
  markers_ = std::make_shared<const MarkerSet>(MarkerSet{{}, markers_->home});
  motion_.clear();
  nudges_.clear();
  marker_of_label_.clear();
  label_of_code_.clear();
  card_ = CardState{};
  elements_.clear();
  card_view_.reset();
}

void WorldMap::take(const std::shared_ptr<const load::PageData>& data) {
  // Compares pointers, not contents. Holding the last page also keeps its address from being
  // reused by a new one, which would then look unchanged.
  if (data == last_data_) return;
  last_data_ = data;
  // Null, like the data of another kind of page below, leaves the markers as they are.
  if (!data) return;
  const auto* map = std::get_if<load::page_data::WorldMap>(data.get());
  if (map == nullptr) return;
  auto next = std::make_shared<MarkerSet>(MarkerSet{project_markers(*map), markers_->home});
  // Needs the old and the new set together, so it runs before markers_ is replaced.
  remap(*markers_, *next, motion_, card_);
  markers_ = std::move(next);
  nudges_.assign(motion_.size(), 0.0f);
  for (std::size_t i = 0; i < motion_.size(); ++i) nudges_[i] = motion_[i].nudge;
  marker_of_label_.clear();
  // emplace keeps the first index if a label occurs twice.
  for (std::size_t i = 0; i < markers_->markers.size(); ++i) marker_of_label_.emplace(markers_->markers[i].label, i);
  label_of_code_.clear();
  // Live traffic arrives by country code but the pulses go by label; render translates with this
  // table.
  for (const load::CountryTraffic& c : map->countries) label_of_code_.emplace(c.country.code, c.country.name);
}

bool WorldMap::step_nudges(const Transform& transform, float dt) {
  const std::vector<float> targets = label_offsets(*markers_, transform);
  bool moving = false;
  for (std::size_t i = 0; i < motion_.size(); ++i) {
    MarkerMotion& m = motion_[i];
    // The spring acts on the distance to the target, so a target that moves between frames only
    // changes that distance while the velocity carries over. With a nudge of 10 and a target of 4
    // the offset is 6; eased to 5, it gives a nudge of 9.
    float offset = m.nudge - targets[i];
    if (offset == 0 && m.nudge_velocity == 0) continue;
    ease(kNudgeOmega, dt, offset, m.nudge_velocity);
    // Snaps when close and slow, because the spring alone would near the target without a clear
    // end and keep asking for frames.
    if (std::abs(offset) < 0.05f && std::abs(m.nudge_velocity) < 0.5f) {
      m.nudge = targets[i];
      m.nudge_velocity = 0;
    } else {
      m.nudge = targets[i] + offset;
      moving = true;
    }
  }
  // edge_chips and marker_point read this plain copy, so it must follow each change of motion_.
  for (std::size_t i = 0; i < motion_.size(); ++i) nudges_[i] = motion_[i].nudge;
  return moving;
}

bool WorldMap::step_edge_chips(const Transform& transform, float dt) {
  // Reads the nudges of this frame, so step_nudges has to run first.
  const std::vector<EdgeChip> targets = edge_chips(*markers_, nudges_, transform);
  bool moving = false;
  for (std::size_t i = 0; i < motion_.size(); ++i) {
    MarkerMotion& m = motion_[i];
    const EdgeChip& target = targets[i];
    if (!target.placed || !m.edge.placed) {
      // An edge chip that appears, goes or was not placed jumps.
      m.edge = target;
      // A leftover speed would otherwise throw the chip off its new place on the next frame.
      m.edge_velocity = {};
      continue;
    }
    Vec offset = m.edge.point - target.point;
    if (offset == Vec{} && m.edge_velocity == Vec{}) continue;
    ease(kEdgeOmega, dt, offset.x, m.edge_velocity.x);
    ease(kEdgeOmega, dt, offset.y, m.edge_velocity.y);
    if (offset.length() < 0.05f && m.edge_velocity.length() < 0.5f) {
      m.edge.point = target.point;
      m.edge_velocity = {};
    } else {
      m.edge.point = target.point + offset;
      moving = true;
    }
  }
  return moving;
}

bool WorldMap::render(Instant now, const std::shared_ptr<const load::PageData>& data, const state::LiveMap* live,
                      const Known& known) {
  // The first frame after a rest has dt 0, and a late one counts as 0.05 s at most.
  const float dt = last_render_ ? static_cast<float>(std::min(now - *last_render_, kMaxFrame)) : 0.0f;
  last_render_ = now;
  take(data);

  // Nudges and edge chips aim at targets for the camera as the last frame left it; build takes a
  // new transform after the camera has stepped.
  const Transform before = transform();
  bool moving = step_nudges(before, dt);
  // The call stands left of the || because a true value there would skip it and freeze the edge
  // chips while labels move.
  moving = step_edge_chips(before, dt) || moving;

  const bool card_moving = card_.step(now, dt);

  std::unordered_map<std::string, Rates> rates;
  if (live != nullptr) {
    for (const auto& [code, pair] : *live) {
      const auto label = label_of_code_.find(code);
      // Codes without a country in the current page are dropped.
      if (label != label_of_code_.end()) rates[label->second] = Rates{pair.first, pair.second};
    }
  }
  // Null tells the pulses that there is no live data, as distinct from live data without rates.
  const bool pulsing = pulses_.step(live != nullptr ? &rates : nullptr, *markers_, dt);
  const bool camera = input_.viewport().kinetic_step(now);

  build(transform(), known);
  moving = moving || card_moving || pulsing || camera;
  // Otherwise the time at rest would enter the first step of the next motion.
  if (!moving) last_render_.reset();
  return moving;
}

std::optional<Vec> WorldMap::marker_point(std::size_t index, int copy, const Transform& transform) const {
  if (index >= markers_->markers.size()) return std::nullopt;
  const Marker& m = markers_->markers[index];
  // The marker is first moved to the repetition of the world nearest home, then shifted by `copy`.
  // The nudge is added afterwards, as it is in window pixels and must not scale with the zoom.
  // Only an index out of range gives no point, so build, which has checked its indices,
  // dereferences the result directly.
  const Vec p = transform.to_window({nearest_to_home(markers_->home.x, m.x, transform.world_width), m.y}, copy);
  return Vec{p.x, p.y + (index < nudges_.size() ? nudges_[index] : 0.0f)};
}

void WorldMap::build(const Transform& transform, const Known& known) {
  elements_.clear();
  const auto& markers = markers_->markers;
  auto element = [&](std::size_t i, int copy, Vec p, bool chip) {
    MarkerElement e{{i, copy}, p, chip, card_.hover == MarkerRef{i, copy}, chip ? card_.other_chip_opacity(i) : 1.0f};
    elements_.push_back(e);
  };
  // A chip at the edge stands for the marker as a whole, so it is listed once, as copy 0, and not
  // for each visible copy.
  for (std::size_t i = 0; i < motion_.size() && i < markers.size(); ++i) {
    if (motion_[i].edge.placed) element(i, 0, motion_[i].edge.point, true);
  }
  const auto [first, last] = transform.visible_copies();
  const Rect canvas{0, 0, transform.size.x, transform.size.y};
  for (int k = first; k <= last; ++k) {
    for (std::size_t i = 0; i < markers.size(); ++i) {
      const Vec p = *marker_point(i, k, transform);
      // Hovering turns one copy into a chip, selection every visible copy of the marker.
      const bool chip = i < LABELLED_MARKERS || card_.hover == MarkerRef{i, k} ||
                        (card_.selected && card_.selected->index == i);
      if (chip) {
        // A chip must fit by its half width: one 80 px wide is tested against an inset of 40. One
        // that does not fit gets no element here, not even a plain marker.
        if (chip_inset(transform, chip_width(markers[i].label) / 2.0f).contains(p)) element(i, k, p, true);
      } else if (canvas.contains(p)) {
        element(i, k, p, false);
      }
    }
  }

  card_view_.reset();
  // New data may have left the selection out of range. The rectangles and the pointer flag are
  // cleared too, so none outlives the card.
  if (!card_.selected || card_.selected->index >= markers.size()) {
    card_.selected_chip.reset();
    card_.card_bounds.reset();
    card_.pointer_in_card = false;
    return;
  }
  const std::size_t s = card_.selected->index;
  const Marker& marker = markers[s];
  CardView view;
  view.marker = s;
  view.destinations = pick_destinations(marker);
  std::vector<bool> known_apps;
  known_apps.reserve(marker.apps.size());
  // With an empty `known`, every app counts as unknown.
  for (const auto& app : marker.apps) known_apps.push_back(known && known(app.first));
  view.apps = pick_apps(marker, known_apps);
  view.height = card_height({{view.destinations.rows.size(), view.destinations.total},
                             {view.apps.rows.size(), view.apps.total}});
  // The card hangs on the edge chip if there is one, otherwise on the copy that was selected.
  view.anchor = s < motion_.size() && motion_[s].edge.placed ? motion_[s].edge.point
                                                             : *marker_point(s, card_.selected->copy, transform);
  view.placement = place_card(view.anchor, view.height, transform.size.x, transform.size.y, marker.label,
                              card_.progress);
  const float closed = 1.0f - card_.progress;
  // Fades in fast and ends gently: at progress 0.5 the opacity is already 1 - 0.125 = 0.875.
  view.opacity = 1.0f - closed * closed * closed;
  const float w = chip_width(marker.label);
  card_.selected_chip = Rect{view.anchor.x - w / 2, view.anchor.y - 10, view.anchor.x + w / 2, view.anchor.y + 10};
  card_view_ = view;
}

bool WorldMap::hover(bool entered, MarkerRef ref, Instant now) {
  card_.on_hover(entered, ref, now);
  return true;
}

bool WorldMap::press(Instant now, Point position) {
  card_.clear_hover();
  return input_.on_mouse_down(now, position);
}

bool WorldMap::move(Instant now, Point position) {
  // While the button is down the moves belong to the drag, and the card does not see them.
  if (input_.pressed()) return input_.on_mouse_move(now, position);
  return card_.on_pointer_move({position.x, position.y}, now);
}

bool WorldMap::release(Instant now) { return input_.on_mouse_up(now); }

bool WorldMap::fly_to(MarkerRef ref) {
  // A reference may come from an earlier, longer marker set.
  if (ref.index >= markers_->markers.size()) return false;
  const Marker& m = markers_->markers[ref.index];
  // The camera flies the short way round, whichever copy was clicked.
  return input_.fly_to({m.x, m.y});
}

}  // namespace Sorvanel::map
