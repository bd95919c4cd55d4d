// The overview strip under the timeline chart: a wider span's traffic as
// small bars, a time axis, the current-time line, and the chart's range as a
// selection with a grip on each edge. Pressing and dragging move or resize
// the selection (a press outside it centres it on the pointer); each change
// is reported as a ScrubberEvent and the owner decides what the range
// becomes. Lives on the UI thread; no timers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/theme/theme.h"
#include "ui/timeline/ranges.h"

namespace Sorvanel::components::scrubber {

using Sorvanel::timeline::RangeAnchor;

inline constexpr float kHeight = 68;
inline constexpr float kAxisHeight = 22;
inline constexpr float kBarMax = 38;
inline constexpr std::int64_t kMinSelectionMs = 60'000;

enum class DragTarget : std::int8_t { None = -1, Body = 0, StartGrip = 1, EndGrip = 2 };
enum class Zone : std::uint8_t { StartGrip = 0, EndGrip = 1, Inside = 2, Outside = 3 };

struct ScrubberEvent {
  std::int64_t start = 0;
  std::int64_t end = 0;
  RangeAnchor anchor = RangeAnchor::Centre;
  bool released = false;
  friend bool operator==(const ScrubberEvent&, const ScrubberEvent&) = default;
};

struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// Edges on whole minutes while shorter than 6 hours, else on whole hours,
// halves rounded up.
std::int64_t snap(std::int64_t edge, std::int64_t length);

// The five colours: selection fill and border, grips, bars inside and
// outside the selection.
struct Colours {
  theme::Hsla fill, border, grips, inside, outside;
};
Colours colours(const theme::Theme& theme);

// One overview bar: its left edge and width as fractions of the strip, its
// height in px and whether its centre lies in the selection.
struct Bar {
  double x = 0;
  double width = 0;
  float height = 0;
  bool inside = false;
};

class Scrubber {
 public:
  // Called for every change of the selection by the pointer.
  std::function<void(const ScrubberEvent&)> on_event;
  // Called when something the strip draws changed.
  std::function<void()> on_change;

  // The page's inputs, once per frame; each tells only when it changed.
  void set_view(double view_start, double view_end);
  void set_now(std::optional<std::int64_t> now);
  // Ignored while dragging: the selection is the pointer's then.
  void set_selection(std::int64_t start, std::int64_t end);
  // An overview result.
  void set_values(std::int64_t bucket_start, std::int64_t bucket_width, std::vector<std::uint64_t> values);
  void set_bounds(Bounds bounds) { bounds_ = bounds; }

  // Pointer input in window x.
  void hover(float x);
  void press(float x);
  void move(float x);
  void release();

  // Geometry for the drawing.
  double fraction(double t) const;
  // fs and fe: the selection's edges clamped to 0..1.
  std::pair<double, double> selection_fractions() const;
  std::vector<Bar> bars() const;
  std::int64_t pointer_time(float x) const;

  DragTarget drag() const { return drag_; }
  Zone zone() const { return zone_; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }
  double view_start() const { return view_start_; }
  double view_end() const { return view_end_; }
  std::optional<std::int64_t> now() const { return now_; }
  const std::vector<std::uint64_t>& values() const { return values_; }
  const Bounds& bounds() const { return bounds_; }

 private:
  Zone zone_at(std::int64_t t) const;
  void step(std::int64_t t);
  void report(RangeAnchor anchor, bool released);
  void changed();

  std::optional<std::int64_t> now_;
  DragTarget drag_ = DragTarget::None;
  std::int64_t grab_offset_ = 0;
  std::vector<std::uint64_t> values_;
  double view_start_ = 0;
  double view_end_ = 1;
  std::int64_t limit_start_ = 0;
  std::int64_t limit_end_ = 1;
  std::int64_t bucket_start_ = 0;
  std::int64_t bucket_width_ = 1;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  Bounds bounds_;
  Zone zone_ = Zone::Outside;
};

}  // namespace Sorvanel::components::scrubber
