// The shield of one policy target, or of one stored rule's row, as QML sees
// it: what the button shows, whether its menu is open and the menu's
// choices, all from the state object's rule set, open menu and installed
// theme. Choosing closes the menu and hands the choice to the state object.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "ui/main/state_object.h"
#include "ui/state/rules.h"

namespace Sorvanel::components::policy_shield {

// A target from its QML form: {kind: "app" | "appDestination" |
// "destination", app: group text, place: "name" | "ip" | "discovery" |
// "dns" | "unknown", value: the name or address, scope: 0 internet,
// 1 local, 2 discovery}. None when the form does not name a target.
std::optional<state::PolicyTarget> target_from(const QVariantMap& form);
// The QML form of a target.
QVariantMap form_of(const state::PolicyTarget& target);

class ShieldButton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ShieldState)
  Q_PROPERTY(QObject* appState READ app_state WRITE set_app_state NOTIFY inputsChanged)
  Q_PROPERTY(QVariantMap target READ target WRITE set_target NOTIFY inputsChanged)
  Q_PROPERTY(qint64 ruleId READ rule_id WRITE set_rule_id NOTIFY inputsChanged)
  Q_PROPERTY(bool compact READ compact WRITE set_compact NOTIFY inputsChanged)
  Q_PROPERTY(bool available READ available NOTIFY changed)
  Q_PROPERTY(bool hasRule READ has_rule NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
  Q_PROPERTY(QColor colour READ colour NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(int mark READ mark NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
  Q_PROPERTY(QString elementId READ element_id NOTIFY changed)

 public:
  explicit ShieldButton(QObject* parent = nullptr);

  QObject* app_state() const { return state_; }
  void set_app_state(QObject* state);
  QVariantMap target() const { return target_form_; }
  void set_target(const QVariantMap& form);
  // A stored rule's id for a row of the custom rules list; 0 for a target.
  qint64 rule_id() const { return rule_id_; }
  void set_rule_id(qint64 id);
  bool compact() const { return compact_; }
  void set_compact(bool compact);

  bool available() const { return available_; }
  bool has_rule() const { return has_rule_; }
  QString label() const { return label_; }
  QString tooltip() const { return tooltip_; }
  QColor colour() const { return colour_; }
  QColor background() const { return background_; }
  QColor border() const { return border_; }
  int mark() const { return mark_; }
  bool open() const { return open_; }
  QVariantList choices() const { return choices_; }
  QString element_id() const { return element_id_; }

  // Opens this shield's menu (closing any other) or closes it.
  Q_INVOKABLE void setOpen(bool open);
  // The menu row at `index`.
  Q_INVOKABLE void choose(int index);

 signals:
  void inputsChanged();
  void changed();

 private:
  void update();
  std::optional<state::MenuKey> menu_key() const;
  const state::rules::types::Rule* stored_rule() const;

  QPointer<StateObject> state_;
  // The state object's application state, held while it is set.
  std::shared_ptr<state::AppState> app_;
  QMetaObject::Connection connection_;
  QVariantMap target_form_;
  std::optional<state::PolicyTarget> target_;
  qint64 rule_id_ = 0;
  bool compact_ = false;

  bool available_ = false;
  bool has_rule_ = false;
  QString label_;
  QString tooltip_;
  QColor colour_;
  QColor background_;
  QColor border_;
  int mark_ = 2;
  bool open_ = false;
  QVariantList choices_;
  QString element_id_;
  std::vector<std::uint8_t> actions_;
};

}  // namespace Sorvanel::components::policy_shield
