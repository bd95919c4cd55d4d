// The world map page between frames: the markers built from the map's page
// data, the camera and its input, hover and the card, the per-country
// animation and the particles, advanced once per frame, and what the page
// lays over the canvas for that frame (chips, dots, the card's place and
// contents, the no-traffic notice). Everything is in canvas px: the canvas
// origin is (0, 0). Lives on the UI thread; plain state, no Qt objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/load/page_load.h"
#include "ui/map/map_input.h"
#include "ui/map/markers.h"
#include "ui/map/page_state.h"
#include "ui/state/app_state.h"

namespace Sorvanel::map {

// A chip or a dot laid over the canvas for one frame.
struct MarkerElement {
  MarkerRef ref;
  Vec point;  // where its content is centred
  bool chip = false;
  bool hovered = false;
  float opacity = 1;

  // The element's number: index x 64 + copy + 32.
  std::int64_t number() const { return static_cast<std::int64_t>(ref.index) * 64 + ref.copy + 32; }
};

// The open card of one frame: what it lists and where it goes.
struct CardView {
  std::size_t marker = 0;
  CardPick destinations;
  CardPick apps;
  float height = 0;
  Vec anchor;
  CardPlacement placement;
  float opacity = 0;
};

// The markers of the map's page data: the countries by bytes, each with
// its places and apps.
std::vector<Marker> project_markers(const load::page_data::WorldMap& data);

class WorldMap {
 public:
  // The camera centred on `home`, no markers, no data.
  explicit WorldMap(WorldPoint home);

  MapInput& input() { return input_; }
  const MapInput& input() const { return input_; }
  const Viewport& viewport() const { return input_.viewport(); }
  CardState& card() { return card_; }
  const CardState& card() const { return card_; }
  const std::shared_ptr<const MarkerSet>& markers() const { return markers_; }
  const Pulses& pulses() const { return pulses_; }
  // Whether page data has arrived since the map was made or its data was
  // let go.
  bool has_data() const { return last_data_ != nullptr; }
  // Lets go of the page data and everything made of it: no markers, no
  // card, no elements; the camera stays.
  void forget_data();

  // Whether an app's identity is known, by its key text.
  using Known = std::function<bool(const std::string& app)>;

  // One frame at `now`: takes new page data (the same handle changes
  // nothing; none keeps the markers), steps the nudges, edge chips, card,
  // particles and camera, and builds the frame's elements. True while
  // anything still moves: the page asks for another frame.
  bool render(Instant now, const std::shared_ptr<const load::PageData>& data, const state::LiveMap* live,
              const Known& known);

  // The camera as the canvas draws it.
  Transform transform() const;
  const std::vector<float>& nudges() const { return nudges_; }
  std::vector<Pulses::Position> pulse_positions() const;
  // The marker whose card is open and how far it is open.
  std::optional<std::pair<std::size_t, float>> open_card() const;

  // The elements of the last frame.
  const std::vector<MarkerElement>& elements() const { return elements_; }
  const std::optional<CardView>& card_view() const { return card_view_; }

  // Pointer input, in canvas px. Each returns true when the view redraws.
  bool hover(bool entered, MarkerRef ref, Instant now);
  bool press(Instant now, Point position);
  bool move(Instant now, Point position);
  bool release(Instant now);
  // A click on a chip or dot: the map flies to its country.
  bool fly_to(MarkerRef ref);
  // The card's layout: its bounds in canvas px.
  void card_laid_out(Rect bounds) { card_.card_bounds = bounds; }

 private:
  void take(const std::shared_ptr<const load::PageData>& data);
  bool step_nudges(const Transform& transform, float dt);
  bool step_edge_chips(const Transform& transform, float dt);
  std::optional<Vec> marker_point(std::size_t index, int copy, const Transform& transform) const;
  void build(const Transform& transform, const Known& known);

  MapInput input_;
  CardState card_;
  Pulses pulses_;
  std::shared_ptr<const MarkerSet> markers_;
  std::shared_ptr<const load::PageData> last_data_;
  std::vector<MarkerMotion> motion_;
  std::vector<float> nudges_;
  std::unordered_map<std::string, std::size_t> marker_of_label_;
  std::unordered_map<std::string, std::string> label_of_code_;
  std::optional<Instant> last_render_;
  std::vector<MarkerElement> elements_;
  std::optional<CardView> card_view_;
};

}  // namespace Sorvanel::map
