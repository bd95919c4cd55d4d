// The window app's palette as QML reads it: every colour of the light or the
// dark theme, the shadow lists and button fills derived from it, and the tint
// of a colour over its cards. The main window makes one from the installed
// theme and hands it to every page and component; the gallery and the tests
// make their own and choose the palette with `dark`. Colours that have a
// two-word name answer to it in both spellings (textMuted and text_muted), so
// every binding reads the same object. Lives on the UI thread.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ui/theme/theme.h"

namespace Sorvanel::components {

QColor to_qcolor(const theme::Hsla& colour);

class Palette : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)
  Q_PROPERTY(QColor glass READ glass NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor textMuted READ text_muted NOTIFY changed)
  Q_PROPERTY(QColor text_muted READ text_muted NOTIFY changed)
  Q_PROPERTY(QColor hover READ hover NOTIFY changed)
  Q_PROPERTY(QColor pressed READ pressed NOTIFY changed)
  Q_PROPERTY(QColor frost READ frost NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor control READ control NOTIFY changed)
  Q_PROPERTY(QColor controlHover READ control_hover NOTIFY changed)
  Q_PROPERTY(QColor control_hover READ control_hover NOTIFY changed)
  Q_PROPERTY(QColor controlPressed READ control_pressed NOTIFY changed)
  Q_PROPERTY(QColor control_pressed READ control_pressed NOTIFY changed)
  Q_PROPERTY(QColor controlBorder READ control_border NOTIFY changed)
  Q_PROPERTY(QColor control_border READ control_border NOTIFY changed)
  Q_PROPERTY(QColor outline READ outline NOTIFY changed)
  Q_PROPERTY(QColor track READ track NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor rimTop READ rim_top NOTIFY changed)
  Q_PROPERTY(QColor rim_top READ rim_top NOTIFY changed)
  Q_PROPERTY(QColor rimBottom READ rim_bottom NOTIFY changed)
  Q_PROPERTY(QColor rim_bottom READ rim_bottom NOTIFY changed)
  Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
  Q_PROPERTY(QColor glow READ glow NOTIFY changed)
  Q_PROPERTY(QColor wash READ wash NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor olive READ olive NOTIFY changed)
  Q_PROPERTY(QList<QColor> blues READ blues NOTIFY changed)
  Q_PROPERTY(QList<QColor> greens READ greens NOTIFY changed)
  // The accent of the "New" badge, a focused search field, the filter
  // button's number and the filter switches.
  Q_PROPERTY(QColor badgeAccent READ badge_accent NOTIFY changed)
  Q_PROPERTY(QColor filterCount READ badge_accent NOTIFY changed)
  Q_PROPERTY(QVariantList popoverShadow READ popover_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList pillShadow READ pill_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList controlShadow READ control_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList surfaceShadow READ surface_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList mediumShadow READ medium_shadow CONSTANT)
  Q_PROPERTY(QVariantList buttonFills READ button_fills NOTIFY changed)

 public:
  explicit Palette(QObject* parent = nullptr);

  bool dark() const { return theme_.dark; }
  // Chooses the light or the dark palette.
  void set_dark(bool dark);
  // Takes `theme`'s colours; the main window hands it the installed theme.
  void set_theme(const theme::Theme& theme);
  const theme::Theme& theme() const { return theme_; }

  QColor glass() const { return to_qcolor(theme_.glass); }
  QColor background() const { return to_qcolor(theme_.background); }
  QColor surface() const { return to_qcolor(theme_.surface); }
  QColor text() const { return to_qcolor(theme_.text); }
  QColor text_muted() const { return to_qcolor(theme_.text_muted); }
  QColor hover() const { return to_qcolor(theme_.hover); }
  QColor pressed() const { return to_qcolor(theme_.pressed); }
  QColor frost() const { return to_qcolor(theme_.frost); }
  QColor border() const { return to_qcolor(theme_.border); }
  QColor control() const { return to_qcolor(theme_.control); }
  QColor control_hover() const { return to_qcolor(theme_.control_hover); }
  QColor control_pressed() const { return to_qcolor(theme_.control_pressed); }
  QColor control_border() const { return to_qcolor(theme_.control_border); }
  QColor outline() const { return to_qcolor(theme_.outline); }
  QColor track() const { return to_qcolor(theme_.track); }
  QColor card() const { return to_qcolor(theme_.card); }
  QColor rim_top() const { return to_qcolor(theme_.rim_top); }
  QColor rim_bottom() const { return to_qcolor(theme_.rim_bottom); }
  QColor highlight() const { return to_qcolor(theme_.highlight); }
  QColor glow() const { return to_qcolor(theme_.glow); }
  QColor wash() const { return to_qcolor(theme_.wash); }
  QColor accent() const { return to_qcolor(theme_.accent); }
  QColor olive() const { return to_qcolor(theme_.olive); }

  QList<QColor> blues() const;
  QList<QColor> greens() const;
  QColor badge_accent() const;

  QVariantList popover_shadow() const;
  QVariantList pill_shadow() const;
  QVariantList control_shadow() const;
  QVariantList surface_shadow() const;
  QVariantList medium_shadow() const;
  QVariantList button_fills() const;

  // The opaque colour `colour` shows over a card of this palette.
  Q_INVOKABLE QColor tint(const QColor& colour) const;
  // `colour` with its alpha multiplied by `factor` (clamped to 0..1).
  Q_INVOKABLE QColor at(const QColor& colour, double factor) const;

 signals:
  void changed();

 private:
  theme::Theme theme_ = theme::Theme::light();
};

}  // namespace Sorvanel::components
