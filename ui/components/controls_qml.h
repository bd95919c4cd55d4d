// The controls' C++ as QML sees it: the palette of either appearance, the
// spring a value slides on, the filter panel's drop-in and the sticky
// header's values. Each lives on the UI thread; the springs and the drop-in
// move only when advanced, by a frame animation on screen or a test's clock.
#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/components/spring.h"
#include "ui/components/sticky_header.h"
#include "ui/theme/theme.h"

namespace Sorvanel::components {

QColor to_color(const theme::Hsla& colour);

// One of the two palettes, chosen by `dark`, with its colours, shadow lists
// and the tint over its cards.
class Palette : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)
  Q_PROPERTY(QVariantList popoverShadow READ popover_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList pillShadow READ pill_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList surfaceShadow READ surface_shadow NOTIFY changed)
  Q_PROPERTY(QVariantList mediumShadow READ medium_shadow CONSTANT)
  Q_PROPERTY(QVariantList buttonFills READ button_fills NOTIFY changed)
  Q_PROPERTY(QColor filterCount READ filter_count NOTIFY changed)
  Q_PROPERTY(QColor glass READ glass NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor text_muted READ text_muted NOTIFY changed)
  Q_PROPERTY(QColor hover READ hover NOTIFY changed)
  Q_PROPERTY(QColor pressed READ pressed NOTIFY changed)
  Q_PROPERTY(QColor frost READ frost NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor control READ control NOTIFY changed)
  Q_PROPERTY(QColor control_hover READ control_hover NOTIFY changed)
  Q_PROPERTY(QColor control_pressed READ control_pressed NOTIFY changed)
  Q_PROPERTY(QColor control_border READ control_border NOTIFY changed)
  Q_PROPERTY(QColor outline READ outline NOTIFY changed)
  Q_PROPERTY(QColor track READ track NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor rim_top READ rim_top NOTIFY changed)
  Q_PROPERTY(QColor rim_bottom READ rim_bottom NOTIFY changed)
  Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
  Q_PROPERTY(QColor wash READ wash NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)

 public:
  explicit Palette(QObject* parent = nullptr);

  bool dark() const { return theme_.dark; }
  void set_dark(bool dark);
  const theme::Theme& theme() const { return theme_; }
  QColor glass() const { return to_color(theme_.glass); }
  QColor background() const { return to_color(theme_.background); }
  QColor surface() const { return to_color(theme_.surface); }
  QColor text() const { return to_color(theme_.text); }
  QColor text_muted() const { return to_color(theme_.text_muted); }
  QColor hover() const { return to_color(theme_.hover); }
  QColor pressed() const { return to_color(theme_.pressed); }
  QColor frost() const { return to_color(theme_.frost); }
  QColor border() const { return to_color(theme_.border); }
  QColor control() const { return to_color(theme_.control); }
  QColor control_hover() const { return to_color(theme_.control_hover); }
  QColor control_pressed() const { return to_color(theme_.control_pressed); }
  QColor control_border() const { return to_color(theme_.control_border); }
  QColor outline() const { return to_color(theme_.outline); }
  QColor track() const { return to_color(theme_.track); }
  QColor card() const { return to_color(theme_.card); }
  QColor rim_top() const { return to_color(theme_.rim_top); }
  QColor rim_bottom() const { return to_color(theme_.rim_bottom); }
  QColor highlight() const { return to_color(theme_.highlight); }
  QColor wash() const { return to_color(theme_.wash); }
  QColor accent() const { return to_color(theme_.accent); }

  QVariantList popover_shadow() const;
  QVariantList pill_shadow() const;
  QVariantList surface_shadow() const;
  QVariantList medium_shadow() const;
  QVariantList button_fills() const;
  // The accent of the filter button's number and the filter switches.
  QColor filter_count() const;

  // The opaque colour `colour` shows over a card of this palette.
  Q_INVOKABLE QColor tint(const QColor& colour) const;
  // `colour` with its alpha multiplied by `factor` (clamped to 0..1).
  Q_INVOKABLE QColor at(const QColor& colour, double factor) const;

 signals:
  void changed();

 private:
  theme::Theme theme_;
};

// A value that follows its target on the switch's spring.
class SpringValue : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double target READ target WRITE set_target NOTIFY targetChanged)
  Q_PROPERTY(double value READ value NOTIFY valueChanged)
  Q_PROPERTY(bool atRest READ at_rest NOTIFY valueChanged)

 public:
  explicit SpringValue(QObject* parent = nullptr);

  double target() const { return spring_.target(); }
  void set_target(double target);
  double value() const { return spring_.value(); }
  bool at_rest() const { return spring_.at_rest(); }

  Q_INVOKABLE void advance(double seconds);
  // Puts the value at its target without motion, as when the control appears.
  Q_INVOKABLE void settle();

 signals:
  void targetChanged();
  void valueChanged();

 private:
  Spring spring_;
  bool placed_ = false;
};

// The filter panel's entrance: its opacity, offset and shadow `elapsed`
// milliseconds after it opened.
class DropInMotion : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double elapsed READ elapsed WRITE set_elapsed NOTIFY changed)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(double opacity READ opacity NOTIFY changed)
  Q_PROPERTY(double top READ top NOTIFY changed)
  Q_PROPERTY(double shadowAlpha READ shadow_alpha NOTIFY changed)

 public:
  explicit DropInMotion(QObject* parent = nullptr);

  double elapsed() const { return elapsed_; }
  void set_elapsed(double ms);
  bool dark() const { return dark_; }
  void set_dark(bool dark);
  bool running() const { return elapsed_ < DropIn::kDurationMs; }
  double opacity() const { return now().opacity; }
  double top() const { return now().top; }
  double shadow_alpha() const { return now().shadow_alpha; }

  Q_INVOKABLE void advance(double ms) { set_elapsed(elapsed_ + ms); }
  Q_INVOKABLE void restart() { set_elapsed(0); }

 signals:
  void changed();

 private:
  DropIn now() const { return panel_drop_in(elapsed_, dark_); }
  double elapsed_ = 0;
  bool dark_ = false;
};

// The sticky page header at the scroll area's offset. It takes a new collapse
// only when the header would look different, so scrolling past the first
// 48 px with the sidebar shown changes nothing.
class StickyHeader : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double offset READ offset WRITE set_offset NOTIFY inputChanged)
  Q_PROPERTY(double maxOffset READ max_offset WRITE set_max_offset NOTIFY inputChanged)
  Q_PROPERTY(double fold READ fold WRITE set_fold NOTIFY inputChanged)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY inputChanged)
  Q_PROPERTY(bool hasTrailing READ has_trailing WRITE set_has_trailing NOTIFY inputChanged)
  Q_PROPERTY(int redraws READ redraws NOTIFY changed)
  Q_PROPERTY(double space READ space NOTIFY inputChanged)
  Q_PROPERTY(QVariantMap values READ values NOTIFY changed)

 public:
  explicit StickyHeader(QObject* parent = nullptr);

  double offset() const { return offset_; }
  void set_offset(double offset);
  double max_offset() const { return max_offset_; }
  void set_max_offset(double max_offset);
  double fold() const { return fold_; }
  void set_fold(double fold);
  bool dark() const { return dark_; }
  void set_dark(bool dark);
  bool has_trailing() const { return has_trailing_; }
  void set_has_trailing(bool has_trailing);
  int redraws() const { return redraws_; }
  double space() const { return sticky_page::header_space(fold_); }
  QVariantMap values() const { return values_; }

  // The title block at progress x, for the title rows the bar draws.
  Q_INVOKABLE QVariantMap title(double x) const;

 signals:
  void inputChanged();
  void changed();

 private:
  void scrolled();
  void rebuild();

  double offset_ = 0;
  double max_offset_ = 0;
  double fold_ = 0;
  bool dark_ = false;
  bool has_trailing_ = false;
  double c_ = 0;
  int redraws_ = 0;
  QVariantMap values_;
};

// The list pages' rules for QML.
class ListRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit ListRules(QObject* parent = nullptr);
  // Rows the "show-more" row offers; `matching` below 0 means the rows were
  // never built.
  Q_INVOKABLE int hiddenRows(int matching, int limit) const;
  Q_INVOKABLE QString searchQuery(const QString& text) const;
  Q_INVOKABLE int countOn(const QVariantList& options) const;
};

}  // namespace Sorvanel::components
