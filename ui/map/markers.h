// The countries on the world map: a marker per country, the chips of the
// twelve largest pushed apart, the chip of a country out of view placed on
// the view's edge where its arc leaves it, the arcs from home, the particles
// that travel them with the live traffic, and the painting of arcs,
// particles and home.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/report/place.h"
#include "ui/map/projection.h"

class QImage;
class QPainter;

namespace Sorvanel::map {

// Markers at positions below this carry chips of their own and are drawn larger.
inline constexpr std::size_t LABELLED_MARKERS = 12;

struct Marker {
  std::string label;
  std::vector<std::pair<sorvanel_core::report::Place, std::uint64_t>> destinations;
  std::vector<std::pair<std::string, std::uint64_t>> apps;
  float x = 0;
  float y = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;

  std::uint64_t bytes() const { return received_bytes + sent_bytes; }
};

// A country of the map page data as a marker: the point projected.
Marker project_marker(std::string label, std::vector<std::pair<sorvanel_core::report::Place, std::uint64_t>> destinations,
                      std::vector<std::pair<std::string, std::uint64_t>> apps, float longitude, float latitude,
                      std::uint64_t received_bytes, std::uint64_t sent_bytes);

struct MarkerSet {
  std::vector<Marker> markers;  // descending bytes
  WorldPoint home;
};

struct Vec {
  float x = 0;
  float y = 0;
  friend Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
  friend Vec operator*(float k, Vec a) { return {k * a.x, k * a.y}; }
  friend bool operator==(const Vec&, const Vec&) = default;
  float length() const;
};

struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  bool contains(Vec p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};

// Map units to window px for the current camera: the canvas at `origin`
// with `size`, centred on `centre`, `zoom` px a unit.
struct Transform {
  Vec origin;
  Vec size;
  Vec centre;
  float zoom = 1;
  float world_width = WORLD_WIDTH;

  Vec offset() const { return origin + 0.5f * size - zoom * centre; }
  // A world point in world copy k.
  Vec to_window(WorldPoint p, int copy = 0) const;
  // The copies that can be visible: [first, last].
  std::pair<int, int> visible_copies() const;
};

// The world x of a marker in the copy nearest to home.
float nearest_to_home(float home_x, float x, float world_width = WORLD_WIDTH);

// A chip's width for a label: 5.6 px a character plus 18.
float chip_width(const std::string& label);
// Where a chip of `half_width` may sit inside the canvas.
Rect chip_inset(const Transform& transform, float half_width);

// The vertical push of every labelled marker's chip away from the chips of
// larger ones (0 for the others), at most 14 px either way.
std::vector<float> label_offsets(const MarkerSet& set, const Transform& transform);

// The critically damped spring that eases shown values (nudges, edge chips)
// towards their targets: offset and velocity after dt.
void ease(float omega, float dt, float& offset, float& velocity);

// A labelled marker out of view: its chip on the edge of the inset
// rectangle, where its arc from home leaves the view.
struct EdgeChip {
  bool placed = false;
  Vec point;
};
std::vector<EdgeChip> edge_chips(const MarkerSet& set, const std::vector<float>& nudges, const Transform& transform);

// The arc from home h to marker m (window points) as a cubic Bezier.
struct Arc {
  Vec p0, p1, p2, p3;
  static Arc between(Vec home, Vec marker, std::size_t marker_index);
  Vec at(float t) const;
};

// A marker's stroke weight in px and opacity, by its bytes among the set's.
struct MarkerStyle {
  float weight = 0;
  float opacity = 0;
};
// `card`: the marker whose card is open and the card's open progress.
MarkerStyle marker_style(const MarkerSet& set, std::size_t index, std::optional<std::pair<std::size_t, float>> card);
// The weight scale's r of a marker in [0, 1].
float weight_fraction(const MarkerSet& set, std::size_t index);

// The filled ribbon along an arc: 41 left edge points, then 41 right ones
// in reverse.
std::vector<Vec> ribbon(const Arc& arc, float weight);

float smoothstep(float x);

// Particles travelling the arcs.
struct Pulse {
  enum class Direction : std::uint8_t { Outgoing, Incoming };
  std::string label;
  float age = 0;
  float duration = 0;
  Direction direction = Direction::Outgoing;
};

struct Rates {
  float received = 0;  // bytes per second
  float sent = 0;
};

inline constexpr std::size_t MAX_PULSES = 240;

class Pulses {
 public:
  // One frame: ages and expires pulses, eases the smoothed rates towards
  // the live ones and spawns new pulses. True while pulses or smoothed
  // rates remain.
  bool step(const std::unordered_map<std::string, Rates>* live, const MarkerSet& set, float dt);

  struct Position {
    std::size_t marker = 0;
    float t = 0;
    float fade = 0;
    Pulse::Direction direction = Pulse::Direction::Outgoing;
  };
  std::vector<Position> positions(const std::unordered_map<std::string, std::size_t>& marker_of_label) const;

  const std::vector<Pulse>& pulses() const { return pulses_; }
  std::vector<Pulse>& pulses() { return pulses_; }
  const std::map<std::string, Rates>& smoothed() const { return smoothed_; }
  // A uniform number in [0, 1) from the map's xorshift generator.
  float uniform();

 private:
  std::vector<Pulse> pulses_;
  std::map<std::string, Rates> smoothed_;  // by label: spawning draws in a fixed order
  std::uint32_t random_ = 0x9E3779B9u;
};

// New pulses a second for a stream of `rate` bytes a second.
float spawn_rate(float rate);

struct PaintColours {
  std::uint32_t marker;  // 0xAARRGGBB
  std::uint32_t home;
  std::uint32_t particle;
  static PaintColours for_dark(bool dark);
};

// Paints arcs, pulses and home over the world picture.
void paint(QPainter& painter, const MarkerSet& set, const Transform& transform,
           std::optional<std::pair<std::size_t, float>> card, const std::vector<float>& nudges,
           const std::vector<Pulses::Position>& pulses, const QImage* glow, const PaintColours& colours);

}  // namespace Sorvanel::map
