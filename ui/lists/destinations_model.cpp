#include "ui/lists/destinations_model.h"

#include <QColor>

#include "ui/format/format.h"
#include "ui/lists/list_page.h"
#include "ui/views/apps.h"

namespace Sorvanel::lists {

namespace {

using state::Page;
namespace destinations = views::destinations;

QColor colour_of(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

QVariantList values_of(const std::vector<std::uint64_t>& values) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(values.size()));
  for (std::uint64_t v : values) out.push_back(static_cast<double>(v));
  return out;
}

}  // namespace

DestinationsModel::DestinationsModel(state::AppState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      rows_({"placeKind", "label", "webIcon", "clickable", "apps", "more", "moreNames", "bytesIn", "bytesOut",
             "firstSeen", "lastSeen", "download", "upload"},
            this),
      placed_(destinations::columns(available_)) {
  // The state outlives no model it notifies: the token goes with the model.
  state_.observe([this, alive = std::weak_ptr<const bool>(alive_)] {
    if (!alive.expired() && state_.page().kind == Page::Kind::Destinations) refresh();
  });
  refresh();
}

QString DestinationsModel::count_label() const { return QString::fromStdString(view_.count_label(has_data())); }

QVariantList DestinationsModel::filters() const { return options_of(view_.filter_items()); }

int DestinationsModel::matching() const {
  return view_.cache() ? static_cast<int>(view_.cache()->rows.size()) : -1;
}

bool DestinationsModel::empty() const { return has_data() && (!view_.cache() || view_.cache()->rows.empty()); }

components::empty_state::Texts DestinationsModel::texts() const {
  return components::empty_state::no_results({"destinations", "No internet connections", view_.query(),
                                              state_.window_of(Page::of(Page::Kind::Destinations)),
                                              view_.filters().any()});
}

QVariantMap DestinationsModel::empty_texts() const { return empty_of(texts()); }

int DestinationsModel::time_tab() const { return tab_of(state_.window()); }

QVariantList DestinationsModel::columns() const { return columns_of(placed_); }

int DestinationsModel::icon_count() const {
  return static_cast<int>(destinations::icon_count(placed_[destinations::Apps]));
}

double DestinationsModel::scale() const { return data_ == nullptr ? 0 : static_cast<double>(data_->report.peak); }

QVariantMap DestinationsModel::row_values(std::size_t position) const {
  const auto& group = data_->report.report.groups[position];
  const auto& identities = state_.identities();
  const std::size_t room = destinations::icon_count(placed_[destinations::Apps]);
  QVariantList apps;
  QStringList rest;
  for (const auto& share : group.apps) {
    const auto found = identities.find(share.app);
    if (found == identities.end()) continue;
    const std::string name = views::apps::display_name(found->second);
    if (static_cast<std::size_t>(apps.size()) >= room) {
      rest.push_back(qstr(name));
      continue;
    }
    const state::AppIcon icon = state_.app_icon(found->second);
    apps.push_back(QVariantMap{{"name", qstr(name)},
                               {"iconKind", static_cast<int>(icon.kind)},
                               {"icon", bytes_of(icon.image)},
                               {"appleSystem", found->second.is_apple_system()},
                               {"colourLight", colour_of(views::apps::app_colour(name, false))},
                               {"colourDark", colour_of(views::apps::app_colour(name, true))}});
  }
  const auto seen = data_->report.seen.find(group.place);
  const bool has_seen = seen != data_->report.seen.end();
  const std::string label = format::place_label(group.place);
  const std::string icon_key =
      group.place.kind == sorvanel_core::report::Place::Kind::Address ? std::string() : group.place.text;
  return {
      {"placeKind", static_cast<int>(group.place.kind)},
      {"label", qstr(label)},
      {"webIcon", bytes_of(icon_key.empty() ? load::Image{} : state_.web_icon(icon_key))},
      {"clickable", destinations::clickable(group.place)},
      {"apps", apps},
      {"more", static_cast<int>(rest.size())},
      {"moreNames", rest.join(", ")},
      {"bytesIn", static_cast<double>(group.bytes_in())},
      {"bytesOut", static_cast<double>(group.bytes_out())},
      {"firstSeen", time_of(has_seen ? std::optional(seen->second.first_seen.ms) : std::nullopt)},
      {"lastSeen", time_of(has_seen ? std::optional(seen->second.last_seen.ms) : std::nullopt)},
      {"download", values_of(group.bytes_in_by_bucket)},
      {"upload", values_of(group.bytes_out_by_bucket)},
  };
}

void DestinationsModel::refresh() {
  const Page page = Page::of(Page::Kind::Destinations);
  const auto found = state_.pages().find(page);
  data_ = nullptr;
  held_.reset();
  dimmed_ = false;
  if (found != state_.pages().end() && found->second.data) {
    if (const auto* data = std::get_if<load::page_data::Destinations>(found->second.data.get())) {
      held_ = found->second.data;
      data_ = data;
      dimmed_ = found->second.window != state_.window_of(page);
    }
  }
  QList<QVariantMap> shown;
  places_.clear();
  if (data_ != nullptr) {
    const bool rebuilt = view_.filtered_rows(found->second.stamp, data_->report.report.groups,
                                             {&state_.identities(), &data_->report.seen, state_.refreshed_at().ms,
                                              state_.reduce_motion()});
    if (rebuilt) motion_.update(view_.cache()->motion);
    const auto& order = view_.cache()->rows;
    for (std::size_t i = 0; i < view_.shown_rows(); ++i) {
      shown.push_back(row_values(order[i]));
      places_.push_back(data_->report.report.groups[order[i]].place);
    }
  }
  rows_.replace(std::move(shown));
  emit changed();
}

void DestinationsModel::setSearch(const QString& text) {
  view_.set_search(text.toStdString());
  refresh();
}

void DestinationsModel::clickHeader(int key) {
  if (key < 0 || key > 5) return;
  view_.click_sort_header(static_cast<destinations::SortKey>(key));
  refresh();
}

void DestinationsModel::setOnlyNew(int choice) {
  view_.set_only_new(static_cast<std::uint8_t>(choice == 1 ? 1 : 0));
  refresh();
}

void DestinationsModel::filterMenu(int event, int value) {
  if (event < 0 || event > 2) return;
  view_.on_filter_menu(static_cast<std::uint8_t>(event), static_cast<std::size_t>(std::max(value, 0)));
  refresh();
}

void DestinationsModel::showMore() {
  view_.show_more();
  refresh();
}

void DestinationsModel::emptyAction() {
  const auto shown = texts();
  if (shown.action == components::empty_state::Action::ClearSearchAndFilters) {
    view_.clear_search_and_filters();
    emit searchCleared();
    refresh();
  } else if (shown.action == components::empty_state::Action::ShowMonth) {
    state_.set_window(state::TimeWindow::Month);
  }
}

void DestinationsModel::openRow(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= places_.size()) return;
  if (!destinations::clickable(places_[static_cast<std::size_t>(index)])) return;
  state_.set_page(Page::destination(places_[static_cast<std::size_t>(index)]));
}

void DestinationsModel::setTimeTab(int tab) { state_.set_window(window_of_tab(tab)); }

void DestinationsModel::setAvailableWidth(qreal width) {
  const float available = static_cast<float>(width);
  if (available == available_) return;
  available_ = available;
  placed_ = destinations::columns(available_);
  refresh();
}

}  // namespace Sorvanel::lists
