// The arrival and leave animations of a window that carries a flame: its
// content scales about a pivot (the content's horizontal centre at a given
// height) while the window fades in or out. Both run on the UI thread.
//
// On a Qt Quick window the content item is the animated layer; on any other
// window only the window's opacity is animated; without a window nothing
// happens.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "fire/animation.h"

class QWindow;

namespace sorvanel_fire::transition {

// The description of one transition.
struct Transition {
  std::chrono::nanoseconds duration{};
  std::string_view name;    // the first part of the animation keys
  std::string_view timing;  // the timing curve of the window's opacity
  double scale_from = 1;
  double scale_to = 1;
  double alpha_from = 1;
  double alpha_to = 1;
  bool keep = false;  // the layer animations hold their end values
};

inline constexpr Transition kArrive{std::chrono::milliseconds(170), "arrive", "easeOut", 0.965, 1.0, 0, 1, false};
inline constexpr Transition kLeave{std::chrono::milliseconds(200), "leave", "easeIn", 1.0, 0.94, 1, 0, true};

// The key of a transition's animation of `key_path`: "leave-transform.scale".
std::string animation_key(const Transition& transition, std::string_view key_path);

// The three layer animations of `transition` on a layer of the given size,
// scaled about its centre: the scale, and the translations that keep the
// point at half the width and `pivot_y` below the top in place. The layer's
// own curve is "easeOut" for both transitions.
std::array<LayerAnimation, 3> layer_animations(const Transition& transition, double width,
                                               double height, double pivot_y, Clock::time_point start);

void arrive(QWindow* window, float pivot_y);
void leave(QWindow* window, float pivot_y);

// Undoes a leave so that the window can show content again at once: removes
// the three leave animations and sets the window's opacity back to 1.
void reset(QWindow* window);

// The animations on `window`'s content, or nullptr when it has none yet.
const LayerAnimations* animations_of(const QWindow* window);

}  // namespace sorvanel_fire::transition
