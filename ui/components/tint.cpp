/*
 * Computes the colours and shadow layers of raised surfaces from the theme. Colours are stored as
 * HSL but mixed per channel in RGB, so tint converts the theme's colours with to_rgb, blends them
 * and returns through to_hsla. The shadow functions build a fresh list on each call, with layer
 * values that depend on the palette, and no state is kept.
 */
#include "ui/components/tint.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components {

namespace {

double hue_channel(double p, double q, double t) {
  // The callers shift the hue by a third either way, so t can leave 0..1 by at most one turn for a
  // hue within that range; one step brings it back.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

theme::Hsla black(float alpha) { return {0, 0, 0, alpha}; }

}  // namespace

Rgb to_rgb(const theme::Hsla& colour) {
  const double h = static_cast<double>(colour.h);
  const double s = static_cast<double>(colour.s);
  const double l = static_cast<double>(colour.l);
  // Without saturation the hue has no effect, and all three channels equal the lightness.
  if (s == 0) return {l, l, l};
  // p and q are the lowest and highest channel values. Pure red (hue 0, saturation 1, lightness
  // 0.5) gives q = 1 and p = 0, so red is 1 and the other two are 0.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return {hue_channel(p, q, h + 1.0 / 3), hue_channel(p, q, h), hue_channel(p, q, h - 1.0 / 3)};
}

theme::Hsla to_hsla(const Rgb& c) {
  const double max = std::max({c.r, c.g, c.b});
  const double min = std::min({c.r, c.g, c.b});
  const double l = (max + min) / 2;
  double s = 0;
  // Black and white keep saturation 0; the division would otherwise be by zero.
  if (l > 0 && l < 1) s = l < 0.5 ? (max - min) / (2 * l) : (max - min) / (2 - 2 * l);
  double h = 0;
  if (max != min) {
    const double d = max - min;
    if (max == c.r) {
      h = std::fmod((c.g - c.b) / d, 6.0);
      // A red with more blue than green comes out negative and wraps round: (1, 0, 0.5) gives
      // -0.5, then 5.5, and a hue of about 0.917.
      if (h < 0) h += 6;
    } else if (max == c.g) {
      h = (c.b - c.r) / d + 2;
    } else {
      h = (c.r - c.g) / d + 4;
    }
    h /= 6;
  }
  return {static_cast<float>(h), static_cast<float>(s), static_cast<float>(l), 1};
}

theme::Hsla tint(const theme::Theme& theme, const theme::Hsla& colour) {
  // The share of the given colour in the mix; its own alpha is not used.
  const double w = theme.dark ? 0.4 : 0.28;
  const Rgb card = to_rgb(theme.card);
  const Rgb background = to_rgb(theme.background);
  const Rgb given = to_rgb(colour);
  const double a = static_cast<double>(theme.card.a);
  const auto mix = [&](double card_channel, double background_channel, double given_channel) {
    // The card may be translucent, so it is first laid over the background by its alpha. In the
    // dark palette a base of 0.2 and a given channel of 1 then make 0.2 * 0.6 + 0.4 = 0.52.
    const double base = card_channel * a + background_channel * (1 - a);
    return base * (1 - w) + given_channel * w;
  };
  return to_hsla({mix(card.r, background.r, given.r), mix(card.g, background.g, given.g),
                  mix(card.b, background.b, given.b)});
}

theme::Hsla at_factor(const theme::Hsla& colour, double factor) {
  return colour.at(static_cast<float>(std::clamp(factor, 0.0, 1.0)));
}

ShadowList popover_shadow(const theme::Theme& theme) {
  // A tight layer for the edge and a wide, soft one for the height.
  if (theme.dark) return {{black(0.30f), 0, 1, 3}, {black(0.45f), 0, 8, 28}};
  return {{black(0.05f), 0, 1, 3}, {black(0.10f), 0, 8, 28}};
}

ShadowList card_shadow(const theme::Theme& theme) {
  if (theme.dark) return popover_shadow(theme);
  return {{black(0.04f), 0, 0.5, 1.5}, {black(0.04f), 0, 1, 5}};
}

ShadowList control_shadow(const theme::Theme& theme) {
  // An inset layer moved down by 1 without blur, so it reads as a thin light line inside the top
  // edge.
  const ShadowLayer highlight{theme.highlight, 0, 1, 0, 0, true};
  return {highlight, {black(theme.dark ? 0.25f : 0.06f), 0, 1, 3}};
}

ShadowList surface_shadow(const theme::Theme& theme) {
  if (theme.dark) return {{theme.highlight, 0, 1, 0, 0, true}};
  // The first layer has no offset or blur and a spread of 1, which makes it a thin outline.
  return {{black(0.04f), 0, 0, 0, 1}, {black(0.025f), 0, 1, 3}};
}

ShadowList pill_shadow(const theme::Theme& theme) {
  if (theme.dark) return {{black(0.18f), 0, 1, 3}};
  return {{black(0.05f), 0, 1, 2}, {black(0.05f), 0, 2, 8}};
}

// The negative spreads shrink both layers, so the shadow shows mostly below the box.
ShadowList medium_shadow() { return {{black(0.1f), 0, 4, 6, -1}, {black(0.1f), 0, 2, 4, -2}}; }

namespace button {

Fills dark_fills(float normal, float hovered, float pressed) {
  return {theme::Hsla{0, 0, 1, normal}, theme::Hsla{0, 0, 1, hovered}, theme::Hsla{0, 0, 1, pressed}};
}

Fills fills(const theme::Theme& theme) {
  if (theme.dark) return dark_fills(0.10f, 0.14f, 0.18f);
  return {theme.control, theme.control_hover, theme.control_pressed};
}

}  // namespace button

}  // namespace Sorvanel::components
