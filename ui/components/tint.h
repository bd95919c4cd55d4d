// Colours and shadow lists the controls draw raised surfaces with: the tint
// of a colour over a card, the shadow lists of both palettes and the fills
// of plain buttons.
#pragma once

#include <array>
#include <vector>

#include "ui/theme/theme.h"

namespace Sorvanel::components {

struct Rgb {
  double r;
  double g;
  double b;
};
Rgb to_rgb(const theme::Hsla& colour);
// Alpha 1.
theme::Hsla to_hsla(const Rgb& colour);

// An opaque colour that shows `colour` laid over a card of `theme`.
theme::Hsla tint(const theme::Theme& theme, const theme::Hsla& colour);

// `colour` with its alpha multiplied by `factor`, the factor clamped to 0..1.
theme::Hsla at_factor(const theme::Hsla& colour, double factor);

struct ShadowLayer {
  theme::Hsla colour;
  double x = 0;
  double y = 0;
  double blur = 0;
  double spread = 0;
  bool inset = false;
  friend bool operator==(const ShadowLayer&, const ShadowLayer&) = default;
};
using ShadowList = std::vector<ShadowLayer>;

ShadowList popover_shadow(const theme::Theme& theme);
ShadowList card_shadow(const theme::Theme& theme);
ShadowList control_shadow(const theme::Theme& theme);
ShadowList surface_shadow(const theme::Theme& theme);
ShadowList pill_shadow(const theme::Theme& theme);
// The shadow of tooltips and callouts, the same in both palettes.
ShadowList medium_shadow();

namespace button {
// Normal, hovered and pressed fill of a button.
using Fills = std::array<theme::Hsla, 3>;
// White at each alpha in turn.
Fills dark_fills(float normal, float hovered, float pressed);
// White at 10, 14 and 18 % in the dark palette; control, control_hover and
// control_pressed in the light one.
Fills fills(const theme::Theme& theme);
}  // namespace button

}  // namespace Sorvanel::components
