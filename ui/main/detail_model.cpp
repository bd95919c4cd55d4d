/*
 * Turns the loaded data of one detail page into the maps, lists and strings its QML binds to.
 * State, permission, theme and row-count changes all lead to refresh, which rebuilds every value
 * and then emits signals for those that differ. Within rebuild, enter_visit comes first, because
 * scroll, row counts and sort orders are kept per visit; the orders are then brought up to date,
 * and the build_ methods read rows through them. The invokables mostly write to the shared state
 * or the visit. The places and series kept by the last build answer later clicks and hovers.
 */
#include "ui/main/detail_model.h"

#include <QByteArray>
#include <QColor>
#include <algorithm>
#include <chrono>
#include <tuple>

#include "core/icons/paths.h"
#include "core/localtime.h"
#include "ui/components/monogram.h"
#include "ui/components/tint.h"
#include "ui/format/format.h"
#include "ui/main/main_window.h"
#include "ui/main/permissions_object.h"
#include "ui/main/policy_shield.h"
#include "ui/views/connections.h"

namespace Sorvanel {

namespace {

namespace dp = views::detail_page;
namespace tc = views::traffic_card;
using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Place;
using sorvanel_core::report::Scope;

constexpr float kChartHeight = 176;

// The length is passed along, so the view needs no terminating zero. The text is read as UTF-8.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Whole byte counts become floating point for the charts; above 2^53 a double can no longer hold
// each one exactly.
QList<qreal> reals(const std::vector<std::uint64_t>& values) {
  QList<qreal> out;
  out.reserve(static_cast<qsizetype>(values.size()));
  for (auto v : values) out.push_back(static_cast<qreal>(v));
  return out;
}

QString down(std::uint64_t bytes) { return q("↓ " + format::bytes(bytes)); }
QString up(std::uint64_t bytes) { return q("↑ " + format::bytes(bytes)); }

QVariantList stats(const std::vector<views::connections::Stat>& list) {
  QVariantList out;
  for (const auto& stat : list)
    out.push_back(QVariantMap{{"label", q(stat.label)},
                              {"value", q(stat.value)},
                              {"tooltip", stat.tooltip ? q(*stat.tooltip) : QString()}});
  return out;
}

// A place the report has no entry for gives nullopt, which the callers pass on as it is.
std::optional<sorvanel_core::query::Seen> seen_of(const load::ReportData& report, const Place& place) {
  const auto found = report.seen.find(place);
  if (found == report.seen.end()) return std::nullopt;
  return found->second;
}

// Lets go of the rows' orders of a visit no longer shown, which would be
// kept for every visit in the history (on a busy machine's 30-day page a
// few hundred kilobytes each). They are
// made again from the page's data when the visit is shown again; what they
// were made for (its stamp none, 0, that no load has) and where the first
// rows stood stay, so that rows moved in the meantime slide all the same.
void release_orders(dp::Orders& orders) {
  // Swapping with an empty temporary frees the memory; clear() would keep the capacity, and so
  // most of what is to be released.
  std::vector<std::size_t>().swap(orders.apps);
  for (auto& order : orders.destinations) std::vector<std::size_t>().swap(order);
  if (orders.sorted_for) orders.sorted_for->stamp = 0;
}

}  // namespace

DetailModel::DetailModel(StateObject& state, state::Page::Kind kind, DetailServices services, QObject* parent)
    : QObject(parent), state_(state), kind_(kind), services_(std::move(services)) {
  // Set before the refresh below, since the colours put into the maps depend on it.
  dark_ = theme::installed().dark;
  // Parented, so that QML never takes them over when an invokable hands
  // one out.
  app_motion_record_.setParent(this);
  for (auto& record : destination_motion_records_) record.setParent(this);
  top_app_rows_.setParent(this);
  section_rows_.setParent(this);
  for (auto& rows : scope_rows_) rows.setParent(this);
  // Through the state object's signal: the model is made while the state
  // tells its observers of a change.
  connect(&state_, &StateObject::changed, this, &DetailModel::refresh);
  // The callout follows the window's permissions model.
  if (PermissionsObject* permissions = state_.permissions_model()) {
    // A permissions source handed in with the services takes precedence. Either way it must be in
    // place before the refresh that ends the constructor, as rebuild asks it for the callout.
    if (!services_.permissions) {
      services_.permissions = [permissions] {
        return std::pair{permissions->model().extension_state(), permissions->model().agent_state()};
      };
    }
    connect(permissions, &PermissionsObject::changed, this, &DetailModel::refresh);
  }
  // Fills the values at once, so that the page has something to bind to before the first change is
  // signalled.
  refresh();
}

// A model tied to a visit by show_visit keeps that visit's page, while the others follow the
// state's current one.
const state::Page& DetailModel::page() const { return shown_ ? shown_->page : state_.state().page(); }

// Ties this model to one visit of the history, held by another DetailModel. An owner of another
// type, or this model itself, is refused, and asking again for the same page, visit and owner does
// nothing.
void DetailModel::show_visit(const state::Page& page, std::uint64_t visit, QObject& owner) {
  auto* model = qobject_cast<DetailModel*>(&owner);
  if (model == nullptr || model == this) return;
  if (shown_ && shown_->page == page && shown_->visit == visit && shown_->owner == model) return;
  shown_ = Shown{page, visit, model};
  // The old pointer belongs to the previous visit. If the new page is of another kind, refresh
  // returns before looking up a visit and this stays null, which the scroll and row-count methods
  // check for.
  current_ = nullptr;
  refresh();
}

// Points current_ at the state of the visit to show. A model that follows the navigator returns
// early while the visit is unchanged; one tied to a visit goes through all of this at each
// rebuild.
void DetailModel::enter_visit() {
  const views::root::Navigator& navigator = state_.navigator();
  const std::uint64_t visit = shown_ ? shown_->visit : navigator.visit();
  // Another visit's state is looked up each time: its owner lets it go
  // once its entry leaves the history.
  if (!shown_ && current_ != nullptr && visit == visit_) return;
  // Drops the state of visits that left the history. This comes before the lookups below, so that
  // none of them finds an entry about to go.
  visits().keep(navigator.history());
  // The visit being left may have just been dropped, so contains is asked before at. Its orders
  // are released only if it is still in the history.
  if (!shown_ && visit != visit_ && visits().contains(visit_)) release_orders(visits().at(visit_).orders);
  // Must be read before at, which makes the entry when there is none.
  const bool fresh = !visits().contains(visit);
  current_ = &visits().at(visit);
  visit_ = visit;
  // Only a new visit starts its bars at the present time; one that is returned to keeps the time
  // it had.
  if (fresh) current_->rate_bars.updated_at = std::chrono::steady_clock::now();
  // The page shows the visit as it was left: no row moves again.
  const auto still = [](components::table::RowMotion motion) {
    // The motion came in by value, so only the copy for the record loses its entries. The visit's
    // own motion is untouched.
    motion.entries.clear();
    return motion;
  };
  app_motion_record_.update(still(current_->orders.app_motion));
  for (std::size_t i = 0; i < destination_motion_records_.size(); ++i)
    destination_motion_records_[i].update(still(current_->orders.destination_motion[i]));
  emit visitChanged();
}

// A page pulled past its top reports a negative offset: -12 is kept as 0. Before a visit is
// entered there is nowhere to keep it, and the call is dropped.
void DetailModel::set_scroll_y(qreal y) {
  if (current_ != nullptr) current_->scroll = std::max<qreal>(y, 0);
}

// Until a visit is entered, a spare state stands in, so that the caller gets a valid reference
// either way.
views::rate_bars::RateBarsState& DetailModel::rate_bars() {
  return current_ != nullptr ? current_->rate_bars : idle_rate_bars_;
}

void DetailModel::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  refresh();
  // The theme is not among the values refresh compares, so this is told even if no text or flag
  // changed. A listener may therefore hear changed twice for one switch.
  emit changed();
}


// The scope comes from QML as a plain int, so it is checked before it becomes an index; outside
// the range the answer is null.
QObject* DetailModel::destinationMotion(int scope) {
  if (scope < 0 || scope >= static_cast<int>(destination_motion_records_.size())) return nullptr;
  return &destination_motion_records_[static_cast<std::size_t>(scope)];
}

// Null both when the page has no cache entry and when its entry has no data yet. The pointer is
// borrowed from the cache, so it is fetched anew by each rebuild rather than kept.
const load::PageData* DetailModel::data() const {
  const auto* found = state_.state().cached(page());
  if (found == nullptr || !found->data) return nullptr;
  return found->data.get();
}

// Rebuilds everything and signals the differences. While a page of another kind is shown, it
// returns at once and the values of the last build stay.
void DetailModel::refresh() {
  if (page().kind != kind_) return;
  // What each signal tells of, as it was: only what a refresh changed is
  // told, and the rows are handed out again only when they differ (a new
  // list of values makes the page build its rows' bindings anew).
  const auto scalars = [this] {
    // This makes a tuple of copies. With std::tie, the values before and after would refer to the
    // same members and compare equal every time.
    return std::tuple{loaded_, dimmed_, window_tab_, window_label_, title_, callout_, has_group_, app_order_,
                      destination_order_};
  };
  const auto before = scalars();
  // Qt's containers share their contents until one is written to, so these copies cost little even
  // for long lists.
  const QVariantMap header = header_;
  const QVariantMap traffic = traffic_;
  const std::array<QVariantList, 5> details{group_apps_, hosts_, info_, ports_, recent_};
  const QVariantList sections = sections_;
  const QVariantList top_apps = top_apps_;
  // Raised before rebuild, because picture() marks what it hands out with this number. In build 7
  // the pictures in use are marked 7, and one still marked 6 is erased afterwards.
  ++build_;
  rebuild();
  // The pictures no value shows any longer go, with the images they copy.
  std::erase_if(pictures_, [this](const auto& entry) { return entry.second.used != build_; });
  // The list objects are filled before the signal, so that whoever reacts to it reads the new
  // rows.
  if (sections_ != sections) {
    show_sections();
    emit sectionsChanged();
  }
  if (top_apps_ != top_apps) {
    top_app_rows_.replace(top_apps_);
    emit topAppsChanged();
  }
  if (header_ != header) emit headerChanged();
  if (traffic_ != traffic) emit trafficChanged();
  // These five lists share one signal, so a change in one of them announces them all.
  if (details != std::array<QVariantList, 5>{group_apps_, hosts_, info_, ports_, recent_}) emit detailsChanged();
  if (scalars() != before) emit changed();
}

// Spreads sections_ over lasting list objects, one for each scope's rows and one for the sections.
// sections_ itself keeps the full rows, since the next refresh compares against it.
void DetailModel::show_sections() {
  std::array<bool, sorvanel_core::report::kScopeCount> shown{};
  QVariantList parts;
  parts.reserve(sections_.size());
  for (const QVariant& section : sections_) {
    QVariantMap part = section.toMap();
    const auto scope = static_cast<std::size_t>(part["scope"].toInt());
    scope_rows_[scope].replace(part["rows"].toList());
    shown[scope] = true;
    // In this copy of the section, the plain rows give way to a pointer to the scope's list
    // object. That object outlives the refresh, so rows can change without a new one being handed
    // out.
    part["rows"] = QVariant::fromValue<QObject*>(&scope_rows_[scope]);
    parts.push_back(part);
  }
  // A scope without a section was not reached by the loop above and would otherwise keep the rows
  // of an earlier build.
  for (std::size_t scope = 0; scope < shown.size(); ++scope)
    if (!shown[scope]) scope_rows_[scope].replace({});
  // Comes last, so that the sections point at row lists that are already filled.
  section_rows_.replace(parts);
}

void DetailModel::rebuild() {
  state::AppState& s = state_.state();
  const state::Page& page = this->page();
  if (page.kind != kind_) return;
  enter_visit();
  // enter_visit has just set current_, so it is not null here or in the build_ methods called
  // below.
  dp::Visit& visit = *current_;

  const state::TimeWindow window = s.window_of(page);
  app_order_ = s.app_order();
  destination_order_ = s.destination_order();
  window_tab_ = dp::window_tab(window);
  window_label_ = q(state::label(window));
  // -1 stands for no callout, and only the overview page can get another value.
  callout_ = -1;
  if (services_.permissions && kind_ == state::Page::Kind::Overview) {
    const auto [extension, agent] = services_.permissions();
    if (const auto kind = dp::callout_kind(extension, agent)) callout_ = *kind;
  }
  // Everything is emptied before the data is looked at, so the early returns below leave an empty
  // page rather than the rows of the page before.
  header_.clear();
  traffic_.clear();
  top_apps_.clear();
  sections_.clear();
  group_apps_.clear();
  hosts_.clear();
  info_.clear();
  ports_.clear();
  recent_.clear();
  has_group_ = false;
  reveal_path_.reset();
  title_ = kind_ == state::Page::Kind::Overview ? QStringLiteral("Overview") : QString();

  const auto* cached = s.cached(page);
  const load::PageData* loaded = data();
  loaded_ = false;
  if (loaded == nullptr) {
    return;
  }
  // The data at hand may still be for the window chosen earlier. It is shown all the same, but
  // dimmed.
  dimmed_ = window != cached->window;

  const load::ReportData* report = nullptr;
  std::span<const load::AppTrafficRow> apps;
  // The kind of data in the cache must match the kind of this model. If it does not, report stays
  // null and the page counts as not loaded.
  if (const auto* overview = std::get_if<load::page_data::Overview>(loaded); overview && kind_ == state::Page::Kind::Overview) {
    report = &overview->report;
    apps = overview->apps;
  } else if (const auto* app = std::get_if<load::page_data::App>(loaded); app && kind_ == state::Page::Kind::App) {
    report = &app->detail.report;
  } else if (const auto* dest = std::get_if<load::page_data::Destination>(loaded);
             dest && kind_ == state::Page::Kind::Destination) {
    report = &dest->detail.report;
  }
  if (report == nullptr) {
    return;
  }

  // Names what the orders are made for: the load's stamp, both chosen orders and the window. A
  // stamp zeroed by release_orders matches no load, so the orders are made again. This must
  // precede build_top_apps and build_sections, which find their rows through the orders.
  const dp::SortedFor sorted_for{cached->stamp, s.app_order(), cached->window, s.destination_order()};
  if (dp::update_orders(visit.orders, sorted_for, report->report, apps, s.reduce_motion())) {
    app_motion_record_.update(visit.orders.app_motion);
    for (std::size_t i = 0; i < destination_motion_records_.size(); ++i)
      destination_motion_records_[i].update(visit.orders.destination_motion[i]);
  }

  if (kind_ == state::Page::Kind::Overview) {
    loaded_ = true;
    build_traffic(tc::report_series(report->report), report->report);
    build_top_apps(std::get<load::page_data::Overview>(*loaded));
    build_sections(*report, false);
  } else if (kind_ == state::Page::Kind::App) {
    // Without a known identity the program has no name or icon to show, so the page stays not
    // loaded although its report is there.
    const auto found = s.identities().find(sorvanel_core::query::AppGroup{page.app});
    if (found != s.identities().end()) {
      loaded_ = true;
      const auto& identity = found->second;
      const auto& app = std::get<load::page_data::App>(*loaded);
      title_ = q(dp::display_name(identity));
      QVariantMap header{{"icon", app_icon_map(identity, dark_)},
                         {"unsigned", dp::is_unsigned(identity)},
                         {"policy", s.policy_of(state::PolicyTarget::of_app(page.app)).has_value()},
                         {"target", components::policy_shield::form_of(state::PolicyTarget::of_app(page.app))}};
      if (identity.path) {
        const std::optional<std::string_view> home =
            services_.home ? std::optional<std::string_view>(*services_.home) : std::nullopt;
        header["path"] = q(dp::path_text(*identity.path, home));
        header["pathTooltip"] = q(*identity.path);
        // What revealPath later hands on is the icon_key form of the path, not the text shown or
        // the tooltip.
        reveal_path_ = std::string(sorvanel_core::icons::icon_key(*identity.path));
      }
      header_ = header;
      build_traffic(tc::report_series(report->report), report->report);
      build_sections(*report, true);
      info_ = stats(dp::program_info(report->report, app.seen, identity, s.refreshed_at()));
      build_connections(app.detail, false);
    }
  } else {
    loaded_ = true;
    // Undoes the comparison of windows above: a destination page is not dimmed while another
    // window loads.
    dimmed_ = false;
    const auto& dest = std::get<load::page_data::Destination>(*loaded);
    title_ = q(format::place_label(page.place));
    const bool address = page.place.kind == Place::Kind::Address;
    const std::string domain =
        page.place.kind == Place::Kind::Domain ? sorvanel_core::report::registrable_domain(page.place.text) : "";
    // openDestination passes on a place without its scope, so the rule and its target are both
    // looked up under the Internet scope. Only a domain can bring a picture; for other places the
    // domain text is empty.
    header_ = QVariantMap{{"icon", QVariantMap{{"symbol", address},
                                               {"kind", 2},
                                               {"variant", 0},
                                               {"muted", true},
                                               {"name", title_},
                                               {"picture", picture(domain.empty() ? nullptr : s.web_icon(domain))}}},
                          {"policy", s.policy_of(state::PolicyTarget::of_destination(page.place, Scope::Internet)).has_value()},
                          {"target", components::policy_shield::form_of(
                                         state::PolicyTarget::of_destination(page.place, Scope::Internet))}};
    // Without a group for the place, the page still counts as loaded, but shows its header alone
    // and has_group_ stays false.
    if (const DestinationGroup* group = dp::page_group(report->report, page.place)) {
      has_group_ = true;
      // The series is the group's own, while the time range still comes from the whole report.
      build_traffic(tc::group_series(*group), report->report);
      for (const auto& share : group->apps) {
        const auto found = s.identities().find(share.app);
        // A program with no known identity is left out of the list.
        if (found == s.identities().end()) continue;
        group_apps_.push_back(QVariantMap{{"group", q(share.app.text)},
                                          {"name", q(dp::display_name(found->second))},
                                          {"icon", app_icon_map(found->second, dark_)},
                                          {"bytesIn", down(share.bytes_in)},
                                          {"bytesOut", up(share.bytes_out)}});
      }
      // The hosts are listed from two upwards; with a single one the list stays empty.
      if (group->hosts.size() >= 2)
        for (const auto& host : group->hosts)
          hosts_.push_back(
              QVariantMap{{"name", q(host.name)}, {"bytesIn", down(host.bytes_in)}, {"bytesOut", up(host.bytes_out)}});
      info_ = stats(dp::destination_info(*group, seen_of(*report, page.place), s.refreshed_at()));
      build_connections(dest.detail, true);
    }
  }
}

// Gives the image's bytes to QML, copying them once for each image. Later calls return the same
// QByteArray, which shares its contents, so unchanged maps compare quickly. No image, or an empty
// one, gives an invalid QVariant.
QVariant DetailModel::picture(const load::Image& image) const {
  if (!image || image->empty()) return {};
  auto [found, added] = pictures_.try_emplace(image.get());
  Picture& kept = found->second;
  if (added) {
    // The key is the image's address. Holding the image keeps that address from being reused for
    // another image while the entry lives.
    kept.image = image;
    kept.bytes = QByteArray(reinterpret_cast<const char*>(image->data()), static_cast<qsizetype>(image->size()));
  }
  kept.used = build_;
  return kept.bytes;
}

// Builds the chart's values and also keeps the series, its start and the bucket length, which
// hoverLines needs long after this call.
void DetailModel::build_traffic(const tc::Series& series, const sorvanel_core::report::AppReport& report) {
  const tc::Card card = tc::card(series, report.from, report.to, dark_);
  series_ = series;
  series_start_ = report.from;
  bucket_ms_ = card.bucket_ms;
  const theme::Theme palette = dark_ ? theme::Theme::dark_palette() : theme::Theme::light();
  QVariantList columns;
  for (const auto& c : components::traffic_chart::columns(series.download, series.upload, kChartHeight))
    columns.push_back(QVariantMap{{"height", c.height}, {"upload", c.upload}, {"download", c.download}, {"empty", c.empty}});
  traffic_ = QVariantMap{{"downloadTotal", q(format::bytes(card.download_total))},
                         {"uploadTotal", q(format::bytes(card.upload_total))},
                         {"accent", to_qcolor(card.accent)},
                         {"uploadColour", to_qcolor(components::tint(palette, card.accent))},
                         {"columns", columns}};
}

// Gives no lines for a bucket outside either series or one without traffic: 0 bytes down and 0 up
// yields an empty list.
QStringList DetailModel::hoverLines(int bucket) const {
  if (bucket < 0 || static_cast<std::size_t>(bucket) >= series_.download.size()) return {};
  const auto i = static_cast<std::size_t>(bucket);
  if (i >= series_.upload.size() || series_.download[i] + series_.upload[i] == 0) return {};
  QStringList lines;
  for (const auto& line : tc::hover_lines(series_, series_start_, bucket_ms_, state_.state().refreshed_at(), i))
    lines.push_back(q(line));
  return lines;
}

int DetailModel::calloutAlignment(int bucket) const {
  // A negative bucket is raised to 0 first, as -1 turned into a size_t would be an enormous index.
  return components::traffic_chart::callout_alignment(static_cast<std::size_t>(std::max(bucket, 0)),
                                                      series_.download.size());
}

// Name and colour are filled in even when there is a picture. The colour is derived from the name,
// and build_top_apps reads both back from this map.
QVariantMap DetailModel::app_icon_map(const sorvanel_core::query::AppIdentity& identity, bool dark) const {
  const state::AppIcon icon = state_.state().app_icon(identity);
  const std::string name = dp::display_name(identity);
  return {{"kind", static_cast<int>(icon.kind)},
          {"picture", picture(icon.image)},
          {"name", q(name)},
          {"apple", identity.is_apple_system()},
          {"colour", to_qcolor(components::monogram_colour(name, dark))}};
}

// An empty icon_domain means that no web icon is asked for, and the picture is then an invalid
// QVariant.
QVariantMap DetailModel::destination_icon_map(const DestinationGroup& group, bool dark) const {
  const dp::DestinationIcon icon = dp::destination_icon(group, dark);
  return {{"symbol", icon.look == dp::DestinationIcon::Look::Symbol},
          {"kind", icon.symbol},
          {"variant", icon.variant},
          {"muted", icon.muted},
          {"colour", to_qcolor(icon.colour)},
          {"name", q(icon.name)},
          {"picture", picture(icon.icon_domain.empty() ? nullptr : state_.state().web_icon(icon.icon_domain))}};
}

void DetailModel::build_top_apps(const load::page_data::Overview& overview) {
  const auto& identities = state_.state().identities();
  const dp::TopApps top = dp::top_apps(current_->orders.apps, overview.apps, identities);
  for (std::size_t position = 0; position < top.rows.size(); ++position) {
    // top.rows holds indexes into overview.apps in the order to show. With rows {4, 0}, position 0
    // shows apps[4] and position 1 shows apps[0].
    const auto& row = overview.apps[top.rows[position]];
    // at() requires the group to have an identity, so dp::top_apps, which is given the same
    // identities, must name no group without one.
    const auto& identity = identities.at(row.traffic.group);
    const QVariantMap icon = app_icon_map(identity, dark_);
    top_apps_.push_back(QVariantMap{{"position", static_cast<int>(position)},
                                    {"group", q(row.traffic.group.text)},
                                    {"name", icon["name"]},
                                    {"icon", icon},
                                    {"bytesIn", down(row.traffic.bytes_in())},
                                    {"bytesOut", up(row.traffic.bytes_out())},
                                    {"destinations", static_cast<double>(row.places)},
                                    {"destinationsTooltip", q(dp::destinations_tooltip(row.places))},
                                    {"download", QVariant::fromValue(reals(row.traffic.bytes_in_by_bucket))},
                                    {"upload", QVariant::fromValue(reals(row.traffic.bytes_out_by_bucket))},
                                    {"scale", static_cast<double>(top.scale)},
                                    {"colour", icon["colour"]}});
  }
}

// Makes one section for each scope that has flows. With program set, the rows carry the rules of
// the page's program; otherwise they carry chips of the programs behind each destination.
void DetailModel::build_sections(const load::ReportData& report, bool program) {
  const state::AppState& s = state_.state();
  for (std::size_t scope_index = 0; scope_index < sorvanel_core::report::kScopeCount; ++scope_index) {
    // Cleared before the scope can be skipped, so that a late click on a section that is gone
    // finds no place to open.
    shown_places_[scope_index].clear();
    const auto scope = static_cast<Scope>(scope_index);
    if (report.report.flows(scope) == 0) continue;
    const auto& order = current_->orders.destinations[scope_index];
    // The visit's own row count decides how much of the order is shown, so a section opened
    // further stays so when the visit is returned to.
    const dp::SectionView view = dp::section_view(order.size(), current_->shown_rows[scope_index]);
    const QColor scope_colour = to_qcolor(dp::scope_colour(scope, dark_));
    QVariantList rows;
    for (std::size_t i = 0; i < view.rows; ++i) {
      const DestinationGroup& group = report.report.groups[order[i]];
      // Pushed in the order of the rows, so that a row's position is also its index here;
      // openDestination relies on that.
      shown_places_[scope_index].push_back(group.place);
      // Numbers the rows across sections: row 3 of scope 2 is 2003. The numbers stay distinct
      // while a section shows at most 1000 rows.
      const int number = static_cast<int>(i + 1000 * scope_index);
      QVariantMap row{{"position", static_cast<int>(i)},
                      {"number", number},
                      {"name", q(format::place_label(group.place))},
                      {"icon", destination_icon_map(group, dark_)},
                      {"bytesIn", down(group.bytes_in())},
                      {"bytesOut", up(group.bytes_out())},
                      {"isNew", dp::is_new(scope, seen_of(report, group.place), s.refreshed_at())},
                      {"link", dp::is_link(scope, group.place)},
                      {"download", QVariant::fromValue(reals(group.bytes_in_by_bucket))},
                      {"upload", QVariant::fromValue(reals(group.bytes_out_by_bucket))}};
      if (program) {
        // The rule is that of this program towards this place in this scope. Without one, policy,
        // ownRule and blocked are all false. ownRule goes by a stored action and blocked by the
        // action in force now, so the two can differ.
        const auto target = state::PolicyTarget::of_app_destination(page().app, group.place, scope);
        const auto policy = s.policy_of(target);
        row["target"] = components::policy_shield::form_of(target);
        row["policy"] = policy.has_value();
        row["ownRule"] = policy && policy->stored_action.has_value();
        row["blocked"] = policy && policy->now.action == sorvanel_core::rules::types::Action::Deny;
      }
      QVariantList chips;
      if (!program) {
        if (const auto names = dp::app_names(group.apps, s.identities(), 3)) {
          for (const auto* identity : names->chips)
            chips.push_back(QVariantMap{{"group", q(identity->group.text)},
                                        {"icon", app_icon_map(*identity, dark_)},
                                        {"tooltip", q(dp::chip_tooltip(*identity))}});
          if (!names->rest.empty()) {
            std::string joined;
            // With two names left over, "Mail" and "Notes", the row says "+2 more" and its tooltip
            // "Mail, Notes".
            for (const auto& name : names->rest) joined += (joined.empty() ? "" : ", ") + name;
            row["moreApps"] = q("+" + std::to_string(names->rest.size()) + " more");
            row["moreTooltip"] = q(joined);
          }
        }
      }
      // Set on a program's page too, as an empty list, so that each row has the key.
      row["apps"] = chips;
      rows.push_back(row);
    }
    // The scale is the report's peak for every section, not a peak of its own, so bars can be
    // compared between sections.
    sections_.push_back(QVariantMap{{"scope", static_cast<int>(scope_index)},
                                    {"title", q(dp::section_title(scope))},
                                    {"info", scope == Scope::Discovery},
                                    {"sortTabs", view.sort_tabs},
                                    {"more", view.more ? q("Show " + std::to_string(*view.more) + " more") : QString()},
                                    {"less", view.less},
                                    {"scale", static_cast<double>(report.peak)},
                                    {"colour", scope_colour},
                                    {"program", program},
                                    {"rows", rows}});
  }
}

void DetailModel::build_connections(const load::DetailData& detail, bool destination_page) {
  const state::AppState& s = state_.state();
  // The shares are worked out over all the ports together, and shares[i] belongs to ports[i].
  const std::vector<double> shares = views::connections::port_shares(detail.ports);
  for (std::size_t i = 0; i < detail.ports.size(); ++i) {
    const auto& port = detail.ports[i];
    const auto service = views::connections::port_service(port.port);
    ports_.push_back(QVariantMap{{"port", port.port ? QString::number(*port.port) : QString()},
                                 {"service", q(service.name)},
                                 {"tooltip", q(service.description)},
                                 {"share", shares[i]},
                                 {"bytesIn", down(port.bytes_in)},
                                 {"bytesOut", up(port.bytes_out)},
                                 {"flows", QString::number(port.flows)}});
  }
  for (const auto& flow : detail.recent) {
    // open is true for a blocked flow as well as for one without byte counts, and status tells the
    // two apart. A finished flow also gets the status "Open", so status has a meaning only where
    // open is true.
    QVariantMap row{{"time", q(sorvanel_core::local_time::clock(flow.started_ms, s.refreshed_at()))},
                    {"exact", q(sorvanel_core::local_time::exact(flow.started_ms))},
                    {"destination", q(views::connections::peer_text(flow.peer))},
                    {"service", q(views::connections::service_label(flow.protocol, flow.port))},
                    {"open", flow.blocked || !flow.bytes.has_value()},
                    {"status", flow.blocked ? QStringLiteral("Blocked") : QStringLiteral("Open")},
                    {"bytesIn", flow.bytes ? down(flow.bytes->first) : QString()},
                    {"bytesOut", flow.bytes ? up(flow.bytes->second) : QString()},
                    {"picture", picture(flow.domain ? s.web_icon(*flow.domain) : nullptr)}};
    // Only a destination's page names the program of each flow. One without an identity gets
    // neither key.
    if (destination_page) {
      const auto found = s.identities().find(flow.app);
      if (found != s.identities().end()) {
        row["app"] = q(flow.app.text);
        row["appIcon"] = app_icon_map(found->second, dark_);
      }
    }
    recent_.push_back(row);
  }
}

void DetailModel::setWindowTab(int tab) {
  if (tab < 0 || tab > 4) return;
  // Tabs count from 0 and setWindow from 1, so tabs 0 to 4 ask for windows 1 to 5.
  state_.setWindow(tab + 1);
}

void DetailModel::setAppOrder(int order) {
  // Checked before the cast below, so that a number from QML cannot become an order outside the
  // range.
  if (order < 0 || order > 4) return;
  state_.state().set_app_order(static_cast<state::DetailOrder>(order));
}

void DetailModel::setDestinationOrder(int order) {
  if (order < 0 || order > 3) return;
  // Another order brings the sections' rows in anew: the page forgets where
  // the rows stood, so that every row enters rather than some sliding from
  // their places in the old order.
  if (current_ != nullptr && order != state_.state().destination_order()) {
    // Done before the state is told, because the refresh that follows would otherwise work out
    // slides from these positions. Choosing the order already in use leaves them alone.
    for (auto& motion : current_->orders.destination_motion) motion.positions.clear();
  }
  state_.state().set_destination_order(static_cast<state::DetailOrder>(order));
}

// The new count follows from the scope's full number of rows and the count shown now. It is stored
// in the visit, and the refresh then builds the longer section.
void DetailModel::showMore(int scope) {
  if (current_ == nullptr || scope < 0 || scope >= static_cast<int>(current_->shown_rows.size())) return;
  const auto i = static_cast<std::size_t>(scope);
  current_->shown_rows[i] = dp::shown_after_more(current_->orders.destinations[i].size(), current_->shown_rows[i]);
  refresh();
}

void DetailModel::showLess(int scope) {
  if (current_ == nullptr || scope < 0 || scope >= static_cast<int>(current_->shown_rows.size())) return;
  // Goes straight back to the first rows, however many times more were shown.
  current_->shown_rows[static_cast<std::size_t>(scope)] = dp::kFirstRows;
  refresh();
}

void DetailModel::openApp(const QString& group) { state_.state().set_page(state::Page::app_page(group.toStdString())); }

// The position is checked against the places of the last build, not the full order, so a click on
// a row that has since gone does nothing.
void DetailModel::openDestination(int scope, int position) {
  if (scope < 0 || scope >= static_cast<int>(shown_places_.size()) || position < 0) return;
  const auto& places = shown_places_[static_cast<std::size_t>(scope)];
  if (static_cast<std::size_t>(position) >= places.size()) return;
  state_.state().set_page(state::Page::destination(places[static_cast<std::size_t>(position)]));
}

void DetailModel::openSettings() { state_.state().set_page(state::Page::of(state::Page::Kind::Settings)); }

void DetailModel::revealPath() {
  // reveal_path_ is set only by building a program's page with a known path. Without it, or
  // without a reveal service, nothing happens.
  if (reveal_path_ && services_.reveal) services_.reveal(*reveal_path_);
}

}  // namespace Sorvanel
