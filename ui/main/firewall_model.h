// The Firewall page's model: the Defaults tab's mode chips, prompt setting
// and built-in rule switches, and the Custom Rules tab's rows, filters,
// sort, count and empty state, over the state object. Every edit goes to
// the state object; the page shows it once the rules are read back.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>

#include "ui/components/quick/row_motion_record.h"
#include "ui/lists/row_list.h"
#include "ui/main/state_object.h"
#include "ui/views/rules_view.h"

namespace Sorvanel {

// The shown custom rules: keys into the view's rows, their values made for
// the rows the list draws.
class RuleRowsModel : public lists::RowList {
  Q_OBJECT

 public:
  // In the order of kRoles.
  enum Role {
    RuleId = Qt::UserRole,
    AppLabel,
    AppAny,
    HasIdentity,
    IconKind,  // 0 picture in a bundle, 1 picture outside one, 2 none
    Icon,
    Letter,
    LetterColour,
    DestLabel,
    DestAny,
    BadgeSymbol,  // -1: the site's icon or letter tile
    BadgeColour,
    SiteIcon,
    HasLink,
    PortLabel,
    Expired,
    SiteLetter,
  };
  static QList<QByteArray> roles() {
    return {"ruleId",      "appLabel",    "appAny",   "hasIdentity", "iconKind",  "icon",
            "letter",      "letterColour", "destLabel", "destAny",    "badgeSymbol", "badgeColour",
            "siteIcon",    "hasLink",     "portLabel", "expired",     "siteLetter"};
  }

  using RowList::RowList;
};

class FirewallModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
  Q_PROPERTY(QVariantList modeChips READ mode_chips NOTIFY changed)
  Q_PROPERTY(bool limitPrompts READ limit_prompts NOTIFY changed)
  Q_PROPERTY(QVariantList defaults READ defaults NOTIFY changed)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  Q_PROPERTY(bool oneDestination READ one_destination WRITE setOneDestination NOTIFY changed)
  Q_PROPERTY(int actionTab READ action_tab WRITE setActionTab NOTIFY changed)
  // The filter menu's open state; each open or close shows the first 50 rows.
  Q_PROPERTY(bool menuOpen READ menu_open WRITE setMenuOpen NOTIFY changed)
  Q_PROPERTY(QString appArrow READ app_arrow NOTIFY changed)
  Q_PROPERTY(QString destinationArrow READ destination_arrow NOTIFY changed)
  Q_PROPERTY(QString actionArrow READ action_arrow NOTIFY changed)
  Q_PROPERTY(QString countText READ count_text NOTIFY changed)
  Q_PROPERTY(QVariantMap emptyState READ empty_state NOTIFY changed)
  Q_PROPERTY(int remaining READ remaining NOTIFY changed)
  Q_PROPERTY(QAbstractListModel* rows READ rows CONSTANT)
  // How the rows move to a new order (a RowMotionRecord keyed by position).
  Q_PROPERTY(QObject* motion READ motion CONSTANT)

 public:
  explicit FirewallModel(StateObject& state, QObject* parent = nullptr);

  int tab() const;
  QVariantList mode_chips() const;
  bool limit_prompts() const;
  QVariantList defaults() const;
  QString query() const { return query_; }
  bool one_destination() const { return view_.filters.one_destination; }
  int action_tab() const { return views::rules::tab_of_action(view_.filters.action); }
  bool menu_open() const { return view_.menu_open; }
  QString app_arrow() const;
  QString destination_arrow() const;
  QString action_arrow() const;
  QString count_text() const { return count_text_; }
  QVariantMap empty_state() const { return empty_state_; }
  int remaining() const { return remaining_; }
  QAbstractListModel* rows() { return &rows_; }
  QObject* motion() { return &motion_; }
  const components::RowMotionRecord& motion_record() const { return motion_; }

  Q_INVOKABLE void setTab(int tab);
  Q_INVOKABLE void setQuery(const QString& text);
  Q_INVOKABLE void setOneDestination(bool on);
  Q_INVOKABLE void setActionTab(int tab);
  Q_INVOKABLE void setMenuOpen(bool open);
  Q_INVOKABLE void clearFilters();
  // 0 by app, 1 by destination, 2 by action.
  Q_INVOKABLE void sortBy(int column);
  Q_INVOKABLE void showMore();
  // By the rule's stored id.
  Q_INVOKABLE void openApp(qint64 rule);
  Q_INVOKABLE void openDestination(qint64 rule);
  Q_INVOKABLE void deleteRule(qint64 rule);
  Q_INVOKABLE void chooseMode(int chip);
  Q_INVOKABLE void toggleDefault(int row);
  Q_INVOKABLE void toggleLimitPrompts();

 signals:
  void changed();

 private:
  void refresh();
  const views::rules::RuleRow* row_of(qint64 rule) const;
  QVariant row_value(std::size_t position, int role) const;

  std::shared_ptr<state::AppState> app_;
  views::rules::RulesView view_;
  std::optional<std::string> home_;
  QString query_;
  RuleRowsModel rows_;
  std::uint64_t version_ = 0;
  components::RowMotionRecord motion_;
  QString count_text_;
  QVariantMap empty_state_;
  int remaining_ = 0;
};

}  // namespace Sorvanel
