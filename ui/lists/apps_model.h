// The Applications page as its QML sees it: the list's state and shown rows
// from the plain view, the intents of the page's controls, and the motion
// of the rows after a re-order. Observes the application state; lives on
// the UI thread as a child of the window's state object.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "ui/components/quick/row_motion_record.h"
#include "ui/lists/row_list.h"
#include "ui/state/app_state.h"
#include "ui/views/apps.h"

namespace Sorvanel::lists {

class AppsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(QObject* motion READ motion CONSTANT)
  Q_PROPERTY(bool hasData READ has_data NOTIFY changed)
  Q_PROPERTY(QString countLabel READ count_label NOTIFY changed)
  Q_PROPERTY(QVariantList filters READ filters NOTIFY changed)
  Q_PROPERTY(bool menuOpen READ menu_open NOTIFY changed)
  Q_PROPERTY(int onlyNew READ only_new NOTIFY changed)
  Q_PROPERTY(int sortKey READ sort_key NOTIFY changed)
  Q_PROPERTY(int descending READ descending NOTIFY changed)
  Q_PROPERTY(int matching READ matching NOTIFY changed)
  Q_PROPERTY(int limit READ limit NOTIFY changed)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(QVariantMap emptyTexts READ empty_texts NOTIFY changed)
  Q_PROPERTY(bool dimmed READ dimmed NOTIFY changed)
  Q_PROPERTY(int timeTab READ time_tab NOTIFY changed)
  Q_PROPERTY(QVariantList columns READ columns NOTIFY changed)
  Q_PROPERTY(double scale READ scale NOTIFY changed)
  Q_PROPERTY(double now READ now NOTIFY changed)

 public:
  explicit AppsModel(state::AppState& state, QObject* parent = nullptr);

  QObject* rows() { return &rows_; }
  QObject* motion() { return &motion_; }
  const RowList& row_list() const { return rows_; }
  const views::apps::AppsView& view() const { return view_; }
  bool has_data() const { return data_ != nullptr; }
  QString count_label() const;
  QVariantList filters() const;
  bool menu_open() const { return view_.menu_open(); }
  int only_new() const { return view_.filters().new_only ? 1 : 0; }
  int sort_key() const { return static_cast<int>(view_.sort().sort_key); }
  int descending() const { return static_cast<int>(view_.sort().descending); }
  int matching() const;
  int limit() const { return static_cast<int>(view_.limit()); }
  bool empty() const;
  QVariantMap empty_texts() const;
  bool dimmed() const { return dimmed_; }
  int time_tab() const;
  QVariantList columns() const;
  double scale() const { return static_cast<double>(scale_); }
  double now() const { return static_cast<double>(state_.refreshed_at().ms); }

  Q_INVOKABLE void setSearch(const QString& text);
  Q_INVOKABLE void clickHeader(int key);
  Q_INVOKABLE void setOnlyNew(int choice);
  Q_INVOKABLE void filterMenu(int event, int value);
  Q_INVOKABLE void showMore();
  Q_INVOKABLE void emptyAction();
  Q_INVOKABLE void openRow(int index);
  Q_INVOKABLE void openDestination(int row, int icon);
  Q_INVOKABLE void setTimeTab(int tab);
  Q_INVOKABLE void setAvailableWidth(qreal width);

 signals:
  void changed();
  // The search field is to be emptied.
  void searchCleared();

 private:
  void refresh();
  QVariantMap row_values(std::size_t position, std::size_t index) const;

  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  state::AppState& state_;
  views::apps::AppsView view_;
  RowList rows_;
  components::RowMotionRecord motion_;
  const load::page_data::Apps* data_ = nullptr;
  std::shared_ptr<const load::PageData> held_;
  bool dimmed_ = false;
  std::uint64_t scale_ = 0;
  float available_ = 810;
  std::vector<components::columns::Placed> placed_;
};

}  // namespace Sorvanel::lists
