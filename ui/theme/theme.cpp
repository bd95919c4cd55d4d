/*
 * Builds the light and the dark palette field by field and keeps the one in use. for_appearance()
 * only returns a palette; install() copies one into a single static slot, and installed() returns
 * a reference to that slot. The slot has no lock, so reading and installing belong on the same
 * thread.
 */
#include "ui/theme/theme.h"

namespace Sorvanel::theme {

Theme Theme::light() {
  Theme t;
  t.glass = {0.6f, 0.2f, 0.97f, 0.78f};
  t.background = {0.667f, 0.11f, 0.962f, 1};
  t.surface = {0, 0, 1, 1};
  t.text = {0.67f, 0.05f, 0.12f, 1};
  t.text_muted = {0.67f, 0.03f, 0.42f, 1};
  // Hover, pressed and border are black with a low alpha, so they darken whatever they are painted
  // over: 4% for hover, 9% for pressed.
  t.hover = {0, 0, 0, 0.04f};
  t.pressed = {0, 0, 0, 0.09f};
  t.frost = {0, 0, 1, 0.85f};
  t.border = {0, 0, 0, 0.06f};
  t.control = {0, 0, 1, 1};
  t.control_hover = {0, 0, 0.965f, 1};
  t.control_pressed = {0, 0, 0.925f, 1};
  t.control_border = {0, 0, 0, 0.1f};
  t.outline = {0, 0, 0, 0.075f};
  t.track = {0, 0, 0, 0.05f};
  t.card = {0, 0, 1, 1};
  t.rim_top = {0, 0, 0, 0.07f};
  t.rim_bottom = {0, 0, 0, 0.07f};
  t.highlight = {0, 0, 1, 0.9f};
  // With alpha 0 the glow is invisible in the light palette, and at() keeps it so, since it
  // multiplies the alpha.
  t.glow = {0.07f, 0.95f, 0.6f, 0};
  t.wash = {0, 0, 0, 0.05f};
  t.blues = {{{0.5575f, 0.88f, 0.68f, 1},
              {0.5625f, 0.87f, 0.665f, 1},
              {0.5675f, 0.86f, 0.65f, 1},
              {0.5725f, 0.85f, 0.63f, 1},
              {0.5775f, 0.84f, 0.605f, 1},
              {0.5825f, 0.83f, 0.575f, 1}}};
  t.greens = {{{0.235f, 0.66f, 0.84f, 1},
               {0.23f, 0.52f, 0.75f, 1},
               {0.18f, 0.56f, 0.86f, 1},
               {0.14f, 0.5f, 0.92f, 1},
               {0.12f, 0.3f, 0.96f, 1}}};
  // A copy of the first blue, so it has to come after the blues are set.
  t.accent = t.blues[0];
  t.olive = {0.27f, 0.4f, 0.38f, 1};
  t.dark = false;
  return t;
}

Theme Theme::dark_palette() {
  Theme t;
  t.glass = {0.08f, 0.04f, 0.09f, 0.66f};
  t.background = {0.07f, 0.02f, 0.125f, 1};
  t.surface = {0.07f, 0.02f, 0.125f, 1};
  t.text = {0, 0, 0.96f, 1};
  t.text_muted = {0.64f, 0.04f, 0.6f, 1};
  t.hover = {0.07f, 0.15f, 0.9f, 0.055f};
  t.pressed = {0, 0, 0, 0.16f};
  t.frost = {0.07f, 0.1f, 0.85f, 0.1f};
  t.border = {0, 0, 1, 0.07f};
  // The control colours are white with a rising alpha, 0.055, 0.095 and 0.14, so a control gets
  // lighter on hover and lighter again when pressed. The light palette lowers the lightness of
  // opaque colours instead.
  t.control = {0, 0, 1, 0.055f};
  t.control_hover = {0, 0, 1, 0.095f};
  t.control_pressed = {0, 0, 1, 0.14f};
  t.control_border = {0, 0, 1, 0.1f};
  t.outline = {0, 0, 1, 0.13f};
  t.track = {0, 0, 1, 0.07f};
  t.card = {0, 0, 1, 0.04f};
  t.rim_top = {0.09f, 0.5f, 0.85f, 0.3f};
  t.rim_bottom = {0, 0, 1, 0.07f};
  t.highlight = {0, 0, 1, 0.09f};
  t.glow = {0.07f, 1, 0.6f, 0.02f};
  t.wash = {0, 0, 1, 0.1f};
  t.blues = {{{0.56f, 0.5f, 0.3f, 1},
              {0.565f, 0.51f, 0.285f, 1},
              {0.57f, 0.52f, 0.27f, 1},
              {0.575f, 0.53f, 0.255f, 1},
              {0.58f, 0.54f, 0.24f, 1},
              {0.585f, 0.55f, 0.22f, 1}}};
  t.greens = {{{0.25f, 0.28f, 0.32f, 1},
               {0.24f, 0.26f, 0.28f, 1},
               {0.19f, 0.26f, 0.36f, 1},
               {0.15f, 0.22f, 0.42f, 1},
               {0.12f, 0.15f, 0.52f, 1}}};
  t.accent = t.blues[0];
  t.olive = {0.26f, 0.28f, 0.23f, 1};
  t.dark = true;
  return t;
}

Theme Theme::for_appearance(Appearance appearance) {
  switch (appearance) {
    case Appearance::Light:
    case Appearance::VibrantLight:
      return light();
    case Appearance::Dark:
    case Appearance::VibrantDark:
      // The dark cases leave the switch to reach the final return, which also serves a value
      // outside the enumeration.
      break;
  }
  return dark_palette();
}

namespace {

Theme& slot() {
  // Built on first use, so installed() has a palette to return before anything is installed.
  static Theme theme = Theme::light();
  return theme;
}

}  // namespace

const Theme& installed() { return slot(); }
// Assigns into the slot, so references from installed() stay valid and show the new colours.
void install(const Theme& theme) { slot() = theme; }

}  // namespace Sorvanel::theme
