// The animations on one drawn layer, kept by key the way a layer keeps its
// animations: a key names at most one animation, later animations take
// precedence over earlier ones on the same key path, and an animation that
// has ended either goes away or, when it is kept, holds its end value.
// Pure bookkeeping over a clock the caller passes in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fire/timing.h"

namespace sorvanel_fire::transition {

using Clock = std::chrono::steady_clock;

struct LayerAnimation {
  std::string key;       // the name it is kept under
  std::string key_path;  // the animated value: "transform.scale", ...
  double from = 0;
  double to = 0;
  Clock::time_point start;
  Clock::duration duration{};
  timing::CubicBezier timing;
  bool keep = false;  // stays in effect with its end value once it has ended

  // The animated value at `now`; the start value before it starts.
  double value_at(Clock::time_point now) const;
  bool ended_at(Clock::time_point now) const { return now >= start + duration; }
};

class LayerAnimations {
 public:
  // Adds `animation` as the latest; one already kept under its key goes.
  void add(LayerAnimation animation);
  // Removes the animation kept under `key`, if any.
  void remove(std::string_view key);
  bool contains(std::string_view key) const;

  // Drops the animations that have ended and are not kept.
  void prune(Clock::time_point now);

  // The value shown for `key_path` at `now`: that of the latest animation on
  // it still in effect, else `model`, the layer's own value.
  double value(std::string_view key_path, double model, Clock::time_point now) const;

  // Whether any animation is still moving at `now`.
  bool running(Clock::time_point now) const;

  bool empty() const { return animations_.empty(); }

 private:
  std::vector<LayerAnimation> animations_;
};

}  // namespace sorvanel_fire::transition
