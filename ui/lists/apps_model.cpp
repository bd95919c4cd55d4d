#include "ui/lists/apps_model.h"

#include <QColor>

#include "ui/components/list_rows.h"
#include "ui/lists/list_page.h"

namespace Sorvanel::lists {

namespace {

using state::Page;
namespace apps = views::apps;

QColor colour_of(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

QVariantList values_of(const std::vector<std::uint64_t>& values) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(values.size()));
  for (std::uint64_t v : values) out.push_back(static_cast<double>(v));
  return out;
}

}  // namespace

AppsModel::AppsModel(state::AppState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      rows_({"group", "name", "tooltip", "unsignedMark", "iconKind", "icon", "appleSystem", "colourLight",
             "colourDark", "destinations", "more", "bytesIn", "bytesOut", "firstSeen", "lastSeen", "download",
             "upload"},
            this),
      placed_(apps::columns(available_)) {
  // The state outlives no model it notifies: the token goes with the model.
  state_.observe([this, alive = std::weak_ptr<const bool>(alive_)] {
    if (!alive.expired() && state_.page().kind == Page::Kind::Apps) refresh();
  });
  refresh();
}

QString AppsModel::count_label() const { return QString::fromStdString(view_.count_label(has_data())); }

QVariantList AppsModel::filters() const { return options_of(view_.filter_items()); }

int AppsModel::matching() const {
  return view_.cache() ? static_cast<int>(view_.cache()->rows.size()) : -1;
}

bool AppsModel::empty() const { return has_data() && view_.cache() && view_.cache()->rows.empty(); }

QVariantMap AppsModel::empty_texts() const {
  return empty_of(components::empty_state::no_results(
      {"apps", "No apps connected", view_.query(), state_.window_of(Page::of(Page::Kind::Apps)),
       view_.filters().any()}));
}

int AppsModel::time_tab() const { return tab_of(state_.window()); }

QVariantList AppsModel::columns() const { return columns_of(placed_); }

QVariantMap AppsModel::row_values(std::size_t position, std::size_t index) const {
  const load::AppRow& row = data_->rows[position];
  const auto& identity = state_.identities().at(row.row.traffic.group);
  const std::string name = apps::display_name(identity);
  const state::AppIcon icon = state_.app_icon(identity);
  const std::size_t room = apps::icon_count(placed_[apps::Destinations].width);
  QVariantList destinations;
  const std::size_t shown = std::min(room, row.top_domains.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& domain = row.top_domains[i];
    destinations.push_back(QVariantMap{
        {"name", qstr(domain)}, {"icon", bytes_of(state_.web_icon(domain))}, {"id", static_cast<int>(index * 16 + i)}});
  }
  const std::uint64_t more = row.top_domains.empty() || row.row.places <= shown ? 0 : row.row.places - shown;
  return {
      {"group", qstr(row.row.traffic.group.text)},
      {"name", qstr(name)},
      {"tooltip", qstr(apps::name_tooltip(identity))},
      {"unsignedMark", apps::is_unsigned(identity)},
      {"iconKind", static_cast<int>(icon.kind)},
      {"icon", bytes_of(icon.image)},
      {"appleSystem", identity.is_apple_system()},
      {"colourLight", colour_of(apps::app_colour(name, false))},
      {"colourDark", colour_of(apps::app_colour(name, true))},
      {"destinations", destinations},
      {"more", static_cast<double>(more)},
      {"bytesIn", static_cast<double>(row.row.traffic.bytes_in())},
      {"bytesOut", static_cast<double>(row.row.traffic.bytes_out())},
      {"firstSeen", time_of(row.seen ? std::optional(row.seen->first_seen.ms) : std::nullopt)},
      {"lastSeen", time_of(row.seen ? std::optional(row.seen->last_seen.ms) : std::nullopt)},
      {"download", values_of(row.row.traffic.bytes_in_by_bucket)},
      {"upload", values_of(row.row.traffic.bytes_out_by_bucket)},
  };
}

void AppsModel::refresh() {
  const Page page = Page::of(Page::Kind::Apps);
  const auto found = state_.pages().find(page);
  data_ = nullptr;
  held_.reset();
  dimmed_ = false;
  if (found != state_.pages().end() && found->second.data) {
    if (const auto* apps_data = std::get_if<load::page_data::Apps>(found->second.data.get())) {
      held_ = found->second.data;
      data_ = apps_data;
      dimmed_ = found->second.window != state_.window_of(page);
    }
  }
  QList<QVariantMap> shown;
  if (data_ != nullptr) {
    scale_ = apps::max_bucket_bytes(data_->rows);
    const bool rebuilt = view_.filtered_rows(found->second.stamp, data_->rows,
                                             {&state_.identities(), state_.refreshed_at().ms, state_.reduce_motion()});
    if (rebuilt) motion_.update(view_.cache()->motion);
    const auto& order = view_.cache()->rows;
    for (std::size_t i = 0; i < view_.shown_rows(); ++i) shown.push_back(row_values(order[i], i));
  }
  rows_.replace(std::move(shown));
  emit changed();
}

void AppsModel::setSearch(const QString& text) {
  view_.set_search(text.toStdString());
  refresh();
}

void AppsModel::clickHeader(int key) {
  if (key < 0 || key > 5) return;
  view_.click_sort_header(static_cast<apps::SortKey>(key));
  refresh();
}

void AppsModel::setOnlyNew(int choice) {
  view_.set_only_new(static_cast<std::uint8_t>(choice == 1 ? 1 : 0));
  refresh();
}

void AppsModel::filterMenu(int event, int value) {
  if (event < 0 || event > 2) return;
  view_.on_filter_menu(static_cast<std::uint8_t>(event), static_cast<std::size_t>(std::max(value, 0)));
  refresh();
}

void AppsModel::showMore() {
  view_.show_more();
  refresh();
}

void AppsModel::emptyAction() {
  const auto texts = components::empty_state::no_results(
      {"apps", "No apps connected", view_.query(), state_.window_of(Page::of(Page::Kind::Apps)),
       view_.filters().any()});
  if (texts.action == components::empty_state::Action::ClearSearchAndFilters) {
    view_.clear_search_and_filters();
    emit searchCleared();
    refresh();
  } else if (texts.action == components::empty_state::Action::ShowMonth) {
    state_.set_window(state::TimeWindow::Month);
  }
}

void AppsModel::openRow(int index) {
  if (index < 0 || index >= rows_.count()) return;
  state_.set_page(Page::app_page(rows_.rows()[index].value("group").toString().toStdString()));
}

void AppsModel::openDestination(int row, int icon) {
  if (row < 0 || row >= rows_.count()) return;
  const QVariantList destinations = rows_.rows()[row].value("destinations").toList();
  if (icon < 0 || icon >= destinations.size()) return;
  const std::string domain = destinations[icon].toMap().value("name").toString().toStdString();
  state_.set_page(Page::destination(sorvanel_core::report::Place::domain(domain)));
}

void AppsModel::setTimeTab(int tab) { state_.set_window(window_of_tab(tab)); }

void AppsModel::setAvailableWidth(qreal width) {
  const float available = static_cast<float>(width);
  if (available == available_) return;
  available_ = available;
  placed_ = apps::columns(available_);
  refresh();
}

}  // namespace Sorvanel::lists
