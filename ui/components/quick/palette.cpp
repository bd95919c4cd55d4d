/*
 * Converts the one stored theme into the Qt types that QML can bind to. Colours, shadows and fills
 * are computed from theme_ at each read and not cached, so replacing the theme and emitting
 * changed is enough to refresh the bindings. Colours coming from QML take the opposite way through
 * to_hsla before the tint helpers work on them.
 */
#include "ui/components/quick/palette.h"

#include <algorithm>

#include "ui/components/tint.h"

namespace Sorvanel::components {

namespace {

// Qt reports a hue of -1 for greys, which have none; it becomes 0 to stay within the range
// fromHslF accepts.
theme::Hsla to_hsla(const QColor& c) {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;
  c.toHsl().getHslF(&h, &s, &l, &a);
  return {std::max(h, 0.0f), s, l, a};
}

QVariantList to_list(const ShadowList& layers) {
  QVariantList list;
  for (const ShadowLayer& layer : layers) {
    list.append(QVariantMap{{"color", to_qcolor(layer.colour)},
                            {"x", layer.x},
                            {"y", layer.y},
                            {"blur", layer.blur},
                            {"spread", layer.spread},
                            {"inset", layer.inset}});
  }
  return list;
}

}  // namespace

QColor to_qcolor(const theme::Hsla& colour) { return QColor::fromHslF(colour.h, colour.s, colour.l, colour.a); }

Palette::Palette(QObject* parent) : QObject(parent) {}

// Compares the flag alone: a theme installed through set_theme stays in place when its own dark
// flag already matches, even if its colours differ from the built-in palette.
void Palette::set_dark(bool dark) {
  if (dark == theme_.dark) return;
  set_theme(dark ? theme::Theme::dark_palette() : theme::Theme::light());
}

void Palette::set_theme(const theme::Theme& theme) {
  if (theme == theme_) return;
  theme_ = theme;
  emit changed();
}

QList<QColor> Palette::blues() const {
  QList<QColor> out;
  for (const theme::Hsla& c : theme_.blues) out.push_back(to_qcolor(c));
  return out;
}

QList<QColor> Palette::greens() const {
  QList<QColor> out;
  for (const theme::Hsla& c : theme_.greens) out.push_back(to_qcolor(c));
  return out;
}

QColor Palette::badge_accent() const {
  return to_qcolor(theme_.dark ? theme::Hsla{0.58f, 0.70f, 0.62f, 1} : theme::Hsla{0.58f, 0.70f, 0.52f, 1});
}

QVariantList Palette::popover_shadow() const { return to_list(components::popover_shadow(theme_)); }
QVariantList Palette::pill_shadow() const { return to_list(components::pill_shadow(theme_)); }
QVariantList Palette::control_shadow() const { return to_list(components::control_shadow(theme_)); }
QVariantList Palette::surface_shadow() const { return to_list(components::surface_shadow(theme_)); }
// Takes no theme, which is why its property can be CONSTANT while the other shadows notify.
QVariantList Palette::medium_shadow() const { return to_list(components::medium_shadow()); }

QVariantList Palette::button_fills() const {
  QVariantList list;
  for (const theme::Hsla& fill : button::fills(theme_)) list.append(to_qcolor(fill));
  return list;
}

QColor Palette::tint(const QColor& colour) const { return to_qcolor(components::tint(theme_, to_hsla(colour))); }

QColor Palette::at(const QColor& colour, double factor) const {
  return to_qcolor(at_factor(to_hsla(colour), factor));
}

}  // namespace Sorvanel::components
