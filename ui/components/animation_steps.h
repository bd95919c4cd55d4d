// Animation steps: the style of an animated element at progress x (0 at the
// start, 1 at the end, already eased). Each is pure; durations, easings and
// springs belong to the elements that start the animations.
#pragma once

#include "ui/theme/theme.h"

namespace Sorvanel::components::steps {

// The on/off switch: its knob moves from `start` by `travel` px, and its
// on-colour layer fades in (the one step that clamps x).
float knob_left(float start, float travel, float x);
float on_colour_opacity(float x);

// The filter panel drops in from 8 px above while fading in, its shadow
// growing with the cube of x up to `strength`.
struct PanelLook {
  float top = 0;
  float opacity = 0;
  theme::Hsla shadow;  // offset (0, 8), blur 24, spread 0
  friend bool operator==(const PanelLook&, const PanelLook&) = default;
};
inline constexpr float kPanelShadowY = 8;
inline constexpr float kPanelShadowBlur = 24;
PanelLook filter_panel(float strength, float x);

// Table rows: a moved row slides from `positions` rows away; a new row
// fades in.
float moving_row_top(float positions, float x);
float appearing_row_opacity(float x);

// The onboarding's mock system dialogs: their orange outline fades in.
theme::Hsla dialog_border(float x);

// The large emblem of an onboarding screen grows from 48 to 120 px.
struct EmblemLook {
  float side = 0;  // width and height
  float text_size = 0;
  float line_height = 0;
  float opacity = 0;
  friend bool operator==(const EmblemLook&, const EmblemLook&) = default;
};
EmblemLook emblem(float x);

// The content of an onboarding screen rises 12 px while fading in.
struct ContentLook {
  float top = 0;
  float opacity = 0;
  friend bool operator==(const ContentLook&, const ContentLook&) = default;
};
ContentLook screen_content(float x);

}  // namespace Sorvanel::components::steps
