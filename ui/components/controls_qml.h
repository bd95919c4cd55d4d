// The controls' C++ as QML sees it: the spring a value slides on, the filter
// panel's drop-in and the sticky header's values (their colours come from
// the shared Palette of Sorvanel.Components). Each lives on the UI thread;
// the springs and the drop-in move only when advanced, by a frame animation
// on screen or a test's clock.
#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ui/components/quick/palette.h"
#include "ui/components/spring.h"
#include "ui/components/sticky_header.h"

namespace Sorvanel::components {

// The shared palette under its own name in this module too, so that a file
// that imports QtQuick and this module alone binds to it rather than to
// QtQuick's Palette.
struct PaletteForeign {
  Q_GADGET
  QML_FOREIGN(Sorvanel::components::Palette)
  QML_NAMED_ELEMENT(Palette)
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
