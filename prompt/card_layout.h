// The numbers of the question card: where it sits in the popup, how high it
// is for a question, the flame's intensity, the countdown and the easing of
// the answer buttons' hover.
#pragma once

#include <chrono>
#include <string_view>

#include "prompt/protocol.h"

namespace sorvanel_prompt::view {

// The popup window and the card's fixed place in it, in points.
inline constexpr float kWindowWidth = 600;
inline constexpr float kWindowHeight = 564;
inline constexpr float kCardLeft = 150;
inline constexpr float kCardTop = 170;
inline constexpr float kCardWidth = 300;
inline constexpr float kCardRadius = 26;

// The width the headline wraps in: the surface's inner width less the info
// badge and the gap before it.
inline constexpr float kHeadlineWidth = kCardWidth - 2 * 1 - 2 * 20 - 10 - 16;
inline constexpr int kHeadlineMaxLines = 4;

// The headline's line count estimated at 8 points a character on lines of
// 234, for when the real font can't be measured.
int estimated_headline_lines(std::string_view headline);

// The card's height for a headline of `headline_lines` lines: 244 for a site
// question whose headline takes one or two lines, 21 more for each further
// line up to four; an app question counts its lines as they are and makes
// room for its list of sites.
float card_height_for(const protocol::Question& question, int headline_lines);
// The same with the estimated line count.
float card_height_for(const protocol::Question& question);

// The vertical centre of a card of this height, the pivot of the window's
// transitions.
inline float card_centre(float card_height) { return kCardTop + card_height / 2; }

// The flame's start intensity for a risk: 0.6, 1.0 or 1.4.
float flame_intensity(protocol::Risk risk);

// How full the countdown bar is with `remaining` of `lifetime` left: it
// empties linearly and is empty 0.2 s before the deadline.
double countdown_fraction(std::chrono::nanoseconds remaining, std::chrono::nanoseconds lifetime);

// The share of the way to its target that a hover amount moves in a frame
// `dt` after the last one (at most 0.63212055, for frames of 50 ms or more).
double hover_factor(std::chrono::nanoseconds dt);

// Moves `amount` by `factor` towards `target`, snapping within 0.01; true
// while it still moves.
bool ease_towards(float& amount, float target, double factor);

}  // namespace sorvanel_prompt::view
