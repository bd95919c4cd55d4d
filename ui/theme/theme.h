// The window app's two colour palettes. The main window installs one of
// them for the UI thread from the window's appearance and replaces it when
// the appearance changes; views read their colours from the installed one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace Sorvanel::theme {

// Hue (a fraction of a full turn), saturation, lightness and alpha, each
// clamped to 0..1 when built.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;

  constexpr Hsla() = default;
  constexpr Hsla(float hue, float saturation, float lightness, float alpha)
      : h(std::clamp(hue, 0.0f, 1.0f)),
        s(std::clamp(saturation, 0.0f, 1.0f)),
        l(std::clamp(lightness, 0.0f, 1.0f)),
        a(std::clamp(alpha, 0.0f, 1.0f)) {}

  // The colour with its alpha multiplied by `factor`.
  constexpr Hsla at(float factor) const { return {h, s, l, a * factor}; }

  friend constexpr bool operator==(const Hsla&, const Hsla&) = default;
};

// The window system's appearances.
enum class Appearance : std::uint8_t { Light, VibrantLight, Dark, VibrantDark };

struct Theme {
  Hsla glass;
  Hsla background;
  Hsla surface;
  Hsla text;
  Hsla text_muted;
  Hsla hover;
  Hsla pressed;
  Hsla frost;
  Hsla border;
  Hsla control;
  Hsla control_hover;
  Hsla control_pressed;
  Hsla control_border;
  Hsla outline;
  Hsla track;
  Hsla card;
  Hsla rim_top;
  Hsla rim_bottom;
  Hsla highlight;
  Hsla glow;
  Hsla wash;
  std::array<Hsla, 6> blues;
  std::array<Hsla, 5> greens;
  Hsla accent;
  Hsla olive;
  bool dark = false;

  static Theme light();
  static Theme dark_palette();
  // The light palette for light and vibrant light, the dark one otherwise.
  static Theme for_appearance(Appearance appearance);

  friend bool operator==(const Theme&, const Theme&) = default;
};

// The installed theme of the UI thread; the light palette until the main
// window installs one.
const Theme& installed();
void install(const Theme& theme);

}  // namespace Sorvanel::theme
