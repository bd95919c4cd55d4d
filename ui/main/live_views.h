// The two "now" cards as QML sees them: the live card of the overview, which
// samples the interface counters once a second and draws the last twenty
// seconds, and the rate bars of a program's or destination's page, which
// follow the page's 5-second rate slots on springs. QML drives their frames
// while they move.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>

#include "core/netstat.h"
#include "ui/main/state_object.h"
#include "ui/views/live_card.h"
#include "ui/views/rate_bars.h"

namespace Sorvanel {

class DetailModel;

// What both cards show: the two read-outs and the card's accent colours.
class RateCardObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY inputsChanged)
  Q_PROPERTY(QString downloadNumber READ download_number NOTIFY changed)
  Q_PROPERTY(QString downloadUnit READ download_unit NOTIFY changed)
  Q_PROPERTY(QString uploadNumber READ upload_number NOTIFY changed)
  Q_PROPERTY(QString uploadUnit READ upload_unit NOTIFY changed)
  Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY inputsChanged)
  Q_PROPERTY(QColor accentTint READ accent_tint NOTIFY inputsChanged)

 public:
  using QObject::QObject;

  bool dark() const { return dark_; }
  void set_dark(bool dark);
  QString download_number() const { return download_.first; }
  QString download_unit() const { return download_.second; }
  QString upload_number() const { return upload_.first; }
  QString upload_unit() const { return upload_.second; }
  bool downloading() const { return downloading_; }
  QColor accent() const;
  QColor accent_tint() const;

 signals:
  void inputsChanged();
  void changed();

 protected:
  // Shows the rates, in whole bytes per second.
  void show(std::uint64_t download, std::uint64_t upload);

 private:
  bool dark_ = false;
  std::pair<QString, QString> download_{QStringLiteral("0"), QStringLiteral("B")};
  std::pair<QString, QString> upload_{QStringLiteral("0"), QStringLiteral("B")};
  bool downloading_ = false;
};

class LiveCardObject : public RateCardObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LiveCardState)
  Q_PROPERTY(QObject* appState READ app_state WRITE set_app_state NOTIFY inputsChanged)
  // [{x, width, height, downloadHeight, totalAlpha, downloadAlpha}]
  Q_PROPERTY(QVariantList bars READ bars NOTIFY framed)
  // True while there are samples to glide.
  Q_PROPERTY(bool moving READ moving NOTIFY changed)

 public:
  static constexpr float kChartWidth = 240;
  static constexpr float kChartHeight = 72;

  explicit LiveCardObject(QObject* parent = nullptr);

  QObject* app_state() const { return state_; }
  void set_app_state(QObject* state);
  QVariantList bars() const { return bars_; }
  // No frames between the once-a-second ticks while the desktop asks for
  // reduced motion.
  bool moving() const;

  // Moves the bars to now.
  Q_INVOKABLE void frame();

 signals:
  void framed();

 private:
  void tick();
  void show_rates();

  QPointer<StateObject> state_;
  views::live_card::LiveCard card_;
  sorvanel_core::netstat::RateMeter meter_;
  QTimer timer_;
  QVariantList bars_;
};

class RateBarsObject : public RateCardObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(RateBarsModel)
  Q_PROPERTY(QObject* appState READ app_state WRITE set_app_state NOTIFY inputsChanged)
  // The detail page's model, whose current visit holds the bars' state, so
  // that each visit has bars of its own; without one the bars keep theirs.
  Q_PROPERTY(QObject* pageModel READ page_model WRITE set_page_model NOTIFY inputsChanged)
  Q_PROPERTY(qreal downloadFraction READ download_fraction NOTIFY framed)
  Q_PROPERTY(qreal downloadMinimum READ download_minimum NOTIFY framed)
  Q_PROPERTY(qreal uploadFraction READ upload_fraction NOTIFY framed)
  Q_PROPERTY(qreal uploadMinimum READ upload_minimum NOTIFY framed)
  Q_PROPERTY(bool moving READ moving NOTIFY framed)

 public:
  explicit RateBarsObject(QObject* parent = nullptr);

  QObject* app_state() const { return state_; }
  void set_app_state(QObject* state);
  QObject* page_model() const;
  void set_page_model(QObject* model);
  qreal download_fraction() const { return bars().download_height.value; }
  qreal download_minimum() const { return bars().download_activity.value; }
  qreal upload_fraction() const { return bars().upload_height.value; }
  qreal upload_minimum() const { return bars().upload_activity.value; }
  bool moving() const { return moving_; }

  // Steps the springs to now.
  Q_INVOKABLE void frame();

 signals:
  void framed();

 private:
  void refresh();
  // Shows the rates of the bars' state as they stand.
  void show_rates();
  views::rate_bars::RateBarsState& bars() const;

  QPointer<StateObject> state_;
  std::shared_ptr<state::AppState> app_;
  QMetaObject::Connection connection_;
  QPointer<DetailModel> page_;
  QMetaObject::Connection visit_connection_;
  mutable views::rate_bars::RateBarsState bars_;
  bool moving_ = false;
};

}  // namespace Sorvanel
