/*
 * Works out what an animated layer shows at a given moment. Animations sit in a vector in the
 * order they were added, and value() searches it from the back, so position alone decides
 * precedence.
 */
#include "fire/animation.h"

#include <algorithm>

namespace sorvanel_fire::transition {

double LayerAnimation::value_at(Clock::time_point now) const {
  // A zero or negative duration jumps at the start time and never reaches the division below.
  if (duration <= Clock::duration::zero()) return now < start ? from : to;
  if (now <= start) return from;
  const double t = std::chrono::duration<double>(now - start) / std::chrono::duration<double>(duration);
  return from + (to - from) * timing.at(t);
}

void LayerAnimations::add(LayerAnimation animation) {
  // Removing first keeps keys unique and moves a re-added animation to the end, where it takes
  // precedence.
  remove(animation.key);
  animations_.push_back(std::move(animation));
}

void LayerAnimations::remove(std::string_view key) {
  std::erase_if(animations_, [&](const LayerAnimation& a) { return a.key == key; });
}

bool LayerAnimations::contains(std::string_view key) const {
  return std::any_of(animations_.begin(), animations_.end(),
                     [&](const LayerAnimation& a) { return a.key == key; });
}

void LayerAnimations::prune(Clock::time_point now) {
  std::erase_if(animations_, [&](const LayerAnimation& a) { return !a.keep && a.ended_at(now); });
}

// Ended animations that are not kept are skipped even before prune() drops them. One still waiting
// to start already hides older ones with its from value.
double LayerAnimations::value(std::string_view key_path, double model, Clock::time_point now) const {
  for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
    if (it->key_path != key_path) continue;
    if (it->ended_at(now) && !it->keep) continue;
    return it->value_at(now);
  }
  return model;
}

bool LayerAnimations::running(Clock::time_point now) const {
  return std::any_of(animations_.begin(), animations_.end(),
                     [&](const LayerAnimation& a) { return !a.ended_at(now); });
}

}  // namespace sorvanel_fire::transition
