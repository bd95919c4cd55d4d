/*
 * Turns eased progress x into positions, sizes, opacities and colours by direct arithmetic, with
 * no state between calls.
 */
#include "ui/components/animation_steps.h"

#include <algorithm>

#include "ui/components/row_motion.h"

namespace Sorvanel::components::steps {

float knob_left(float start, float travel, float x) { return start + x * travel; }

float on_colour_opacity(float x) { return std::clamp(x, 0.0f, 1.0f); }

PanelLook filter_panel(float strength, float x) {
  return {(1 - x) * -8.0f, x, theme::Hsla{0, 0, 0, x * x * x * strength}};
}

float moving_row_top(float positions, float x) { return (1 - x) * positions * table::kRowStep; }

float appearing_row_opacity(float x) { return x; }

theme::Hsla dialog_border(float x) { return theme::Hsla{0.07f, 0.95f, 0.56f, 1}.at(x); }

// At x = 0.5 the side is 0.7 * 120 = 84 px and the text 50.4 px; past 1 the size overshoots while
// opacity stays 1.
EmblemLook emblem(float x) {
  const float side = (0.4f + 0.6f * x) * 120.0f;
  return {side, 0.6f * side, side, std::min(x, 1.0f)};
}

ContentLook screen_content(float x) { return {(1 - x) * 12.0f, x}; }

}  // namespace Sorvanel::components::steps
