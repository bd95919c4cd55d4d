/*
 * Keeps one constant set of colours for light and one for dark, and picks between them by
 * appearance. Colours can be read by field or by number, the numbers following a table of member
 * pointers. A flameless variant is derived as a copy, so the shared constants stay unchanged.
 */
#include "prompt/palette.h"

#include <array>

namespace sorvanel_prompt::queue {

namespace {

// The pills are black at a low alpha that grows from 0.07 to 0.11 on hover and 0.16 when pressed.
// The near card shadow has alpha 0, unlike in the dark set.
constexpr Palette kLight{
    .card_top = {0.08f, 0.95f, 0.68f, 0.9f},
    .card_bottom = {0.1f, 0.6f, 0.9f, 0.85f},
    .card_shadow_near = {0, 0, 0, 0},
    .card_shadow_far = {0.05f, 0.4f, 0.1f, 0.2f},
    .countdown_track = {0, 0, 0, 0.05f},
    .countdown_fill = {0, 0, 0, 0.18f},
    .surface = {0.6f, 0.2f, 0.98f, 1},
    .card_plain = {0.64f, 0.06f, 0.84f, 1},
    .glow = {0.07f, 0.95f, 0.6f, 0.16f},
    .surface_highlight = {0, 0, 1, 0.9f},
    .icon_shadow = {0, 0, 0, 0.28f},
    .icon_border = {0, 0, 0, 0.07f},
    .text = {0, 0, 0.08f, 1},
    .text_muted = {0.64f, 0.03f, 0.42f, 1},
    .pill = {0, 0, 0, 0.07f},
    .pill_hover = {0, 0, 0, 0.11f},
    .pill_pressed = {0, 0, 0, 0.16f},
    .button = {0.64f, 0.08f, 0.12f, 1},
    .button_hover = {0.64f, 0.08f, 0.27f, 1},
    .button_pressed = {0.64f, 0.08f, 0.06f, 1},
    .button_text = {0, 0, 1, 1},
    .connector = {0, 0, 0, 0.28f},
};

// The pills are white here, so a press lowers the alpha, from 0.12 to 0.08, to look darker, while
// hover raises it to 0.17.
constexpr Palette kDark{
    .card_top = {0.08f, 0.9f, 0.75f, 0.75f},
    .card_bottom = {0, 0, 1, 0.14f},
    .card_shadow_near = {0, 0, 0, 0.4f},
    .card_shadow_far = {0, 0, 0, 0.5f},
    .countdown_track = {0, 0, 1, 0.05f},
    .countdown_fill = {0, 0, 1, 0.2f},
    .surface = {0.64f, 0.06f, 0.13f, 1},
    .card_plain = {0, 0, 1, 0.14f},
    .glow = {0.07f, 0.95f, 0.55f, 0.16f},
    .surface_highlight = {0, 0, 1, 0.12f},
    .icon_shadow = {0, 0, 0, 0.45f},
    .icon_border = {0, 0, 1, 0.1f},
    .text = {0, 0, 0.96f, 1},
    .text_muted = {0.64f, 0.04f, 0.62f, 1},
    .pill = {0, 0, 1, 0.12f},
    .pill_hover = {0, 0, 1, 0.17f},
    .pill_pressed = {0, 0, 1, 0.08f},
    .button = {0, 0, 0.9f, 1},
    .button_hover = {0, 0, 1, 1},
    .button_pressed = {0, 0, 0.78f, 1},
    .button_text = {0.64f, 0.06f, 0.1f, 1},
    .connector = {0, 0, 1, 0.3f},
};

// The colour numbers, in field order.
constexpr std::array<Hsla Palette::*, Palette::kColours> kNumbered = {
    &Palette::card_top,        &Palette::card_bottom,  &Palette::card_shadow_near,
    &Palette::card_shadow_far, &Palette::countdown_track, &Palette::countdown_fill,
    &Palette::surface,         &Palette::card_plain,   &Palette::glow,
    &Palette::surface_highlight, &Palette::icon_shadow, &Palette::icon_border,
    &Palette::text,            &Palette::text_muted,   &Palette::pill,
    &Palette::pill_hover,      &Palette::pill_pressed, &Palette::button,
    &Palette::button_hover,    &Palette::button_pressed, &Palette::button_text,
    &Palette::connector,
};

// Stops the build when a colour is added to Palette without raising kColours. It does not look at
// the table above: an entry left out there would leave a null member pointer at the end.
static_assert(sizeof(Palette) == Palette::kColours * sizeof(Hsla));

}  // namespace

// Number 7 is card_plain, for example. A number past the table makes at() throw std::out_of_range.
const Hsla& Palette::colour(std::size_t n) const {
  return this->*kNumbered.at(n);
}

Palette Palette::without_flame() const {
  Palette flat = *this;
  // Both ends of the card's gradient get the same colour, which makes it flat. In the dark set
  // card_bottom already equals card_plain, so only the top and the glow change.
  flat.card_top = card_plain;
  flat.card_bottom = card_plain;
  flat.glow = Hsla{};
  return flat;
}

const Palette& prompt_palette(Appearance appearance) {
  switch (appearance) {
    case Appearance::Light:
    case Appearance::VibrantLight: return kLight;
    case Appearance::Dark:
    case Appearance::VibrantDark: return kDark;
  }
  // Reached only by a value outside the enumerators, which then gets the light set.
  return kLight;
}

}  // namespace sorvanel_prompt::queue
