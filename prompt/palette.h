// The two fixed colour palettes the popup draws with, light and dark. The
// view takes colours by name or by number (0 to 21, the order of the fields).
#pragma once

#include <cstddef>

namespace sorvanel_prompt::queue {

// Hue (a fraction of the full circle), saturation, lightness and alpha, each
// from 0 to 1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;

  friend bool operator==(const Hsla&, const Hsla&) = default;
};

// The appearance of the popup's window.
enum class Appearance { Light, VibrantLight, Dark, VibrantDark };

struct Palette {
  Hsla card_top;           // the card rim's gradient, at the top
  Hsla card_bottom;        // the same gradient at 60 % of the height
  Hsla card_shadow_near;   // near shadow (offset 0, 1; blur 3)
  Hsla card_shadow_far;    // far shadow (offset 0, 6; blur 20)
  Hsla countdown_track;
  Hsla countdown_fill;
  Hsla surface;            // the card's inner surface and the details tip
  Hsla card_plain;         // the card's outer background without the flame
  Hsla glow;               // warm glow at the top of the inner surface
  Hsla surface_highlight;  // 1-point highlight inside the surface's top
  Hsla icon_shadow;        // icon frames and the details tip
  Hsla icon_border;
  Hsla text;
  Hsla text_muted;
  Hsla pill;               // scope and duration pills, the globe tile
  Hsla pill_hover;
  Hsla pill_pressed;
  Hsla button;             // the two answer buttons
  Hsla button_hover;
  Hsla button_pressed;
  Hsla button_text;
  Hsla connector;          // the dashes between the two icons

  static constexpr std::size_t kColours = 22;

  // Colour number `n`, 0 to 21; std::out_of_range for any other.
  const Hsla& colour(std::size_t n) const;

  // The palette for a card without the flame: a flat rim in `card_plain`
  // and no glow.
  Palette without_flame() const;

  friend bool operator==(const Palette&, const Palette&) = default;
};

// The light palette for a light or vibrant light window, the dark palette
// for a dark or vibrant dark one.
const Palette& prompt_palette(Appearance appearance);

}  // namespace sorvanel_prompt::queue
