// The model behind the three detail pages (the Overview, one program, one
// destination) as their QML reads it. It keeps the page's row orders,
// shown counts and motion records between renders, rebuilds its values
// from the state whenever the state changes, and takes the pages' clicks
// back to the state. Lives on the UI thread as a child of the state object.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/components/quick/row_motion_record.h"
#include "ui/main/map_rows.h"
#include "ui/main/state_object.h"
#include "ui/views/detail_page.h"
#include "ui/views/traffic_card.h"

namespace Sorvanel {

// What the pages need from outside the state: the permissions states for
// the callout and the starting of the file manager that shows a file.
struct DetailServices {
  // The extension's and the agent's states; none while unknown.
  std::function<std::pair<std::optional<system::extension::ServiceState>, std::optional<system::extension::ServiceState>>()>
      permissions;
  // Shows the file or bundle selected in the desktop's file manager.
  std::function<void(const std::string& path)> reveal;
  std::optional<std::string> home;
};

class DetailModel : public QObject, public VisitModel {
  Q_OBJECT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool dimmed READ dimmed NOTIFY changed)
  Q_PROPERTY(int windowTab READ window_tab NOTIFY changed)
  Q_PROPERTY(QString windowLabel READ window_label NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QVariantMap header READ header NOTIFY headerChanged)
  Q_PROPERTY(int callout READ callout NOTIFY changed)
  Q_PROPERTY(QVariantMap traffic READ traffic NOTIFY trafficChanged)
  Q_PROPERTY(int appOrder READ app_order NOTIFY changed)
  Q_PROPERTY(int destinationOrder READ destination_order NOTIFY changed)
  Q_PROPERTY(QVariantList topApps READ top_apps NOTIFY topAppsChanged)
  Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
  // The same rows as the page shows them: kept from one update to the next,
  // each section's rows (its "rows") in a MapRows of their own.
  Q_PROPERTY(QObject* topAppRows READ top_app_rows CONSTANT)
  Q_PROPERTY(QObject* sectionRows READ section_rows CONSTANT)
  Q_PROPERTY(bool hasGroup READ has_group NOTIFY changed)
  Q_PROPERTY(QVariantList groupApps READ group_apps NOTIFY detailsChanged)
  Q_PROPERTY(QVariantList hosts READ hosts NOTIFY detailsChanged)
  Q_PROPERTY(QVariantList info READ info NOTIFY detailsChanged)
  Q_PROPERTY(QVariantList ports READ ports NOTIFY detailsChanged)
  Q_PROPERTY(QVariantList recent READ recent NOTIFY detailsChanged)
  Q_PROPERTY(QObject* appMotion READ app_motion CONSTANT)
  // How far this visit's page is scrolled; the page keeps it up to date
  // and scrolls there again when it shows the visit anew.
  Q_PROPERTY(qreal scrollY READ scroll_y WRITE set_scroll_y NOTIFY visitChanged)
  // The appearance the page draws in; the colours handed out follow it.
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)

 public:
  DetailModel(StateObject& state, state::Page::Kind kind, DetailServices services, QObject* parent = nullptr);

  // From now on shows `visit` of `page`, whatever page the window shows,
  // with the state `owner` (the kind's own model) keeps for that visit.
  void show_visit(const state::Page& page, std::uint64_t visit, QObject& owner) override;

  bool loaded() const { return loaded_; }
  bool dimmed() const { return dimmed_; }
  int window_tab() const { return window_tab_; }
  QString window_label() const { return window_label_; }
  QString title() const { return title_; }
  QVariantMap header() const { return header_; }
  int callout() const { return callout_; }
  QVariantMap traffic() const { return traffic_; }
  int app_order() const { return app_order_; }
  int destination_order() const { return destination_order_; }
  QVariantList top_apps() const { return top_apps_; }
  QVariantList sections() const { return sections_; }
  QObject* top_app_rows() { return &top_app_rows_; }
  QObject* section_rows() { return &section_rows_; }
  bool has_group() const { return has_group_; }
  QVariantList group_apps() const { return group_apps_; }
  QVariantList hosts() const { return hosts_; }
  QVariantList info() const { return info_; }
  QVariantList ports() const { return ports_; }
  QVariantList recent() const { return recent_; }
  QObject* app_motion() { return &app_motion_record_; }
  bool dark() const { return dark_; }
  void set_dark(bool dark);
  qreal scroll_y() const { return current_ != nullptr ? current_->scroll : 0; }
  void set_scroll_y(qreal y);
  // The rate bars of the visit shown.
  views::rate_bars::RateBarsState& rate_bars();
  // The number of visits whose state is kept.
  std::size_t kept_visits() const { return visits_.size(); }

  Q_INVOKABLE QObject* destinationMotion(int scope);
  // The callout texts of a traffic chart bucket.
  Q_INVOKABLE QStringList hoverLines(int bucket) const;
  Q_INVOKABLE int calloutAlignment(int bucket) const;

  Q_INVOKABLE void setWindowTab(int tab);
  Q_INVOKABLE void setAppOrder(int order);
  Q_INVOKABLE void setDestinationOrder(int order);
  Q_INVOKABLE void showMore(int scope);
  Q_INVOKABLE void showLess(int scope);
  Q_INVOKABLE void openApp(const QString& group);
  Q_INVOKABLE void openDestination(int scope, int position);
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void revealPath();

  // Rebuilds every value from the state; runs on every change of the state.
  void refresh();

 signals:
  // Each told only when a refresh changed what it notifies of: a binding
  // read again builds its part of the page again.
  void changed();
  void headerChanged();
  void trafficChanged();
  // The program's or destination's own lists: its programs, hosts, info,
  // ports and recent connections.
  void detailsChanged();
  void sectionsChanged();
  void topAppsChanged();
  // The page shows another visit.
  void visitChanged();

 private:
  void rebuild();
  // Hands the sections' rows to the row models the page shows.
  void show_sections();
  // Takes up the state of the current history entry's visit.
  void enter_visit();
  const load::PageData* data() const;
  void build_traffic(const views::traffic_card::Series& series, const sorvanel_core::report::AppReport& report);
  void build_top_apps(const load::page_data::Overview& overview);
  void build_sections(const load::ReportData& report, bool program);
  void build_connections(const load::DetailData& detail, bool destination_page);
  QVariantMap app_icon_map(const sorvanel_core::query::AppIdentity& identity, bool dark) const;
  QVariantMap destination_icon_map(const sorvanel_core::report::DestinationGroup& group, bool dark) const;
  // The encoded picture as the page reads it, or nothing (an undefined
  // value in QML). Each image is copied once and its copy shared by every
  // row and every rebuild that shows it.
  QVariant picture(const load::Image& image) const;

  StateObject& state_;
  state::Page::Kind kind_;
  DetailServices services_;

  // Kept per visit while its history entry lives: the orders of the data
  // shown, how many rows each destination section shows, the scroll and
  // the rate bars.
  views::root::VisitStates<views::detail_page::Visit> visits_;
  // The visit shown when it is not the window's current one.
  struct Shown {
    state::Page page;
    std::uint64_t visit = 0;
    DetailModel* owner = nullptr;
  };
  std::optional<Shown> shown_;
  const state::Page& page() const;
  views::root::VisitStates<views::detail_page::Visit>& visits() { return shown_ ? shown_->owner->visits_ : visits_; }
  std::uint64_t visit_ = 0;
  views::detail_page::Visit* current_ = nullptr;
  views::rate_bars::RateBarsState idle_rate_bars_;
  components::RowMotionRecord app_motion_record_;
  std::array<components::RowMotionRecord, sorvanel_core::report::kScopeCount> destination_motion_records_;
  // The destination rows as shown, to open one by its scope and position.
  std::array<std::vector<sorvanel_core::report::Place>, sorvanel_core::report::kScopeCount> shown_places_;
  std::optional<std::string> reveal_path_;
  // The pictures of the last rebuild, by the image they copy (kept with
  // it, so that no other image takes its address while kept).
  struct Picture {
    load::Image image;
    QVariant bytes;
    std::uint64_t used = 0;
  };
  mutable std::unordered_map<const void*, Picture> pictures_;
  std::uint64_t build_ = 0;

  views::traffic_card::Series series_;
  sorvanel_core::event::Timestamp series_start_;
  std::int64_t bucket_ms_ = 0;

  bool dark_ = false;
  bool loaded_ = false;
  bool dimmed_ = false;
  int window_tab_ = 0;
  QString window_label_;
  QString title_;
  QVariantMap header_;
  int callout_ = -1;
  int app_order_ = 0;
  int destination_order_ = 0;
  QVariantMap traffic_;
  QVariantList top_apps_;
  QVariantList sections_;
  MapRows top_app_rows_;
  MapRows section_rows_;
  std::array<MapRows, sorvanel_core::report::kScopeCount> scope_rows_;
  bool has_group_ = false;
  QVariantList group_apps_;
  QVariantList hosts_;
  QVariantList info_;
  QVariantList ports_;
  QVariantList recent_;
};

}  // namespace Sorvanel
