// What the Applications and Destinations pages' models share: the page's
// data as loaded, the shown rows and their motion, the list's state as its
// controls read it and their intents. A model observes the application
// state and lives on the UI thread as a child of the window's state object;
// the list's own rows and clicks are its own (AppsModel, DestinationsModel).
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui/components/columns.h"
#include "ui/components/list_rows.h"
#include "ui/components/quick/row_motion_record.h"
#include "ui/lists/list_page.h"
#include "ui/lists/row_list.h"
#include "ui/state/app_state.h"
#include "ui/theme/theme.h"

namespace Sorvanel::lists {

QColor colour_of(const theme::Hsla& c);
QVariantList values_of(const std::vector<std::uint64_t>& values);

class ListModel : public QObject {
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
  Q_PROPERTY(double now READ now NOTIFY changed)

 public:
  using Layout = std::vector<components::columns::Placed> (*)(float available);

  QObject* rows() { return &rows_; }
  QObject* motion() { return &motion_; }
  const RowList& row_list() const { return rows_; }
  bool has_data() const { return held_ != nullptr; }
  bool dimmed() const { return dimmed_; }
  int time_tab() const { return tab_of(state_.window()); }
  QVariantList columns() const { return columns_of(placed_); }
  double now() const { return static_cast<double>(state_.refreshed_at().ms); }

  // The list's state, as its view holds it.
  virtual QString count_label() const = 0;
  virtual QVariantList filters() const = 0;
  virtual bool menu_open() const = 0;
  virtual int only_new() const = 0;
  virtual int sort_key() const = 0;
  virtual int descending() const = 0;
  // The rows that pass the search and filters; -1 before the first data.
  virtual int matching() const = 0;
  virtual int limit() const = 0;
  virtual bool empty() const = 0;
  virtual QVariantMap empty_texts() const = 0;

  Q_INVOKABLE virtual void setSearch(const QString& text) = 0;
  Q_INVOKABLE virtual void clickHeader(int key) = 0;
  Q_INVOKABLE virtual void setOnlyNew(int choice) = 0;
  Q_INVOKABLE virtual void filterMenu(int event, int value) = 0;
  Q_INVOKABLE virtual void showMore() = 0;
  Q_INVOKABLE virtual void emptyAction() = 0;
  Q_INVOKABLE virtual void openRow(int index) = 0;
  Q_INVOKABLE void setTimeTab(int tab);
  Q_INVOKABLE void setAvailableWidth(qreal width);

 signals:
  void changed();
  // The search field is to be emptied.
  void searchCleared();

 protected:
  // The model of the page of `kind`, its rows read by `roles`, its columns
  // placed by `layout`. The state refreshes it while that page is shown.
  ListModel(state::AppState& state, state::Page::Kind kind, QList<QByteArray> roles, Layout layout,
            QObject* parent);

  // Reads the page's data and rebuilds the shown rows; emits changed().
  virtual void refresh() = 0;
  // The value of the role `role` of the shown row `index`, the data's row
  // at `position`; asked only for the rows a view draws.
  virtual QVariant row_value(std::size_t position, std::size_t index, int role) const = 0;

  // Whether the data the model shows, if any, is the data the state keeps
  // for its page. While another page is shown, data the state has let go
  // (pages left beyond their bound, or for the map's room) is let go here
  // too, with the rows made of it: shown again, the page waits for its
  // data as a page without any would.
  bool holds_kept_data() const;

  // Lets go of page data the model no longer shows. The last hold of a
  // long window's data frees a few hundred thousand blocks (some 7 ms for
  // the 30-day destinations): that is done on a background thread, not
  // between a switch and its frame.
  void release(std::shared_ptr<const load::PageData> data);

  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  state::AppState& state_;
  const state::Page::Kind kind_;
  RowList rows_;
  components::RowMotionRecord motion_;
  std::shared_ptr<const load::PageData> held_;
  bool dimmed_ = false;
  float available_ = 810;
  Layout layout_;
  std::vector<components::columns::Placed> placed_;
  // The shown rows' names and labels, made once per distinct text while one
  // page data is shown.
  mutable Texts texts_;
  std::uint64_t version_ = 0;
};

// The shared part of a list page's model over the list's view `View` and
// the page data `Data` it shows. A list supplies its rows' values and how
// its view refreshes its row cache; its constructor ends with refresh().
template <typename View, typename Data>
class ListPageModel : public ListModel {
 public:
  const View& view() const { return view_; }

  QString count_label() const override { return QString::fromStdString(view_.count_label(has_data())); }
  QVariantList filters() const override { return options_of(view_.filter_items()); }
  bool menu_open() const override { return view_.menu_open(); }
  int only_new() const override { return view_.filters().new_only ? 1 : 0; }
  int sort_key() const override { return static_cast<int>(view_.sort().sort_key); }
  int descending() const override { return static_cast<int>(view_.sort().descending); }
  int matching() const override { return view_.cache() ? static_cast<int>(view_.cache()->rows.size()) : -1; }
  int limit() const override { return static_cast<int>(view_.limit()); }
  bool empty() const override { return has_data() && (!view_.cache() || view_.cache()->rows.empty()); }
  QVariantMap empty_texts() const override { return empty_of(texts()); }

  void setSearch(const QString& text) override {
    view_.set_search(text.toStdString());
    refresh();
  }
  void clickHeader(int key) override {
    if (key < 0 || key > static_cast<int>(View::SortKey::Last)) return;
    view_.click_sort_header(static_cast<typename View::SortKey>(key));
    refresh();
  }
  void setOnlyNew(int choice) override {
    view_.set_only_new(static_cast<std::uint8_t>(choice == 1 ? 1 : 0));
    refresh();
  }
  void filterMenu(int event, int value) override {
    if (event < 0 || event > 2) return;
    view_.on_filter_menu(static_cast<std::uint8_t>(event), static_cast<std::size_t>(std::max(value, 0)));
    refresh();
  }
  void showMore() override {
    view_.show_more();
    refresh();
  }
  void emptyAction() override {
    const components::empty_state::Texts shown = texts();
    if (shown.action == components::empty_state::Action::ClearSearchAndFilters) {
      view_.clear_search_and_filters();
      emit searchCleared();
      refresh();
    } else if (shown.action == components::empty_state::Action::ShowMonth) {
      state_.set_window(state::TimeWindow::Month);
    }
  }

 protected:
  // `things` and `nothing` are the empty result's words: the rows' plural
  // noun and the text for a window without any row.
  ListPageModel(state::AppState& state, state::Page::Kind kind, std::string_view things, std::string_view nothing,
                QList<QByteArray> roles, Layout layout, QObject* parent)
      : ListModel(state, kind, std::move(roles), layout, parent), things_(things), nothing_(nothing) {}

  // Refreshes the view's row cache for the data of `stamp`; true when it
  // was rebuilt.
  virtual bool filtered_rows(std::uint64_t stamp) = 0;
  void refresh() override {
    const state::Page page = state::Page::of(kind_);
    const auto* found = state_.cached(page);
    std::shared_ptr<const load::PageData> previous = std::move(held_);
    data_ = nullptr;
    held_.reset();
    dimmed_ = false;
    if (found != nullptr && found->data) {
      if (const auto* data = std::get_if<Data>(found->data.get())) {
        held_ = found->data;
        data_ = data;
        dimmed_ = found->window != state_.window_of(page);
      }
    }
    std::vector<std::uint32_t> shown;
    if (data_ != nullptr) {
      if (filtered_rows(found->stamp)) motion_.update(view_.cache()->motion);
      const auto& order = view_.cache()->rows;
      shown.reserve(view_.shown_rows());
      for (std::size_t i = 0; i < view_.shown_rows(); ++i) shown.push_back(static_cast<std::uint32_t>(order[i]));
    }
    const std::uint64_t stamp = held_ ? found->stamp : 0;
    if (stamp != shown_stamp_) {
      texts_.clear();
      shown_stamp_ = stamp;
    }
    // Icons, identities and columns may have changed under the same rows.
    rows_.replace(std::move(shown), ++version_);
    if (previous != held_) release(std::move(previous));
    emit changed();
  }

  components::empty_state::Texts texts() const {
    return components::empty_state::no_results(
        {things_, nothing_, view_.query(), state_.window_of(state::Page::of(kind_)), view_.filters().any()});
  }

  // The data's position of the shown row `index`, or none.
  std::optional<std::size_t> position_of(int index) const {
    if (index < 0 || index >= rows_.count()) return std::nullopt;
    return rows_.keys()[static_cast<std::size_t>(index)];
  }

  View view_;
  const Data* data_ = nullptr;

 private:
  std::string_view things_;
  std::string_view nothing_;
  // The stamp of the data whose texts are made; 0 for none.
  std::uint64_t shown_stamp_ = 0;
};

}  // namespace Sorvanel::lists
