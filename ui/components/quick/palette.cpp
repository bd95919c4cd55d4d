#include "ui/components/quick/palette.h"

namespace Sorvanel::components {

QColor to_qcolor(const theme::Hsla& colour) { return QColor::fromHslF(colour.h, colour.s, colour.l, colour.a); }

ThemePalette::ThemePalette(QObject* parent) : QObject(parent) {}

void ThemePalette::set_dark(bool dark) {
  if (dark == theme_.dark) return;
  theme_ = dark ? theme::Theme::dark_palette() : theme::Theme::light();
  emit changed();
}

QList<QColor> ThemePalette::blues() const {
  QList<QColor> out;
  for (const theme::Hsla& c : theme_.blues) out.push_back(to_qcolor(c));
  return out;
}

QList<QColor> ThemePalette::greens() const {
  QList<QColor> out;
  for (const theme::Hsla& c : theme_.greens) out.push_back(to_qcolor(c));
  return out;
}

QColor ThemePalette::badge_accent() const {
  return to_qcolor(theme_.dark ? theme::Hsla{0.58f, 0.70f, 0.62f, 1} : theme::Hsla{0.58f, 0.70f, 0.52f, 1});
}

}  // namespace Sorvanel::components
