#include "ui/lists/apps_model.h"

namespace Sorvanel::lists {

namespace {

using state::Page;
namespace apps = views::apps;

}  // namespace

AppsModel::AppsModel(state::AppState& state, QObject* parent)
    : ListPageModel(state, Page::Kind::Apps, "apps", "No apps connected",
                    {"group", "name", "tooltip", "unsignedMark", "iconKind", "icon", "appleSystem", "colourLight",
                     "colourDark", "destinations", "more", "bytesIn", "bytesOut", "firstSeen", "lastSeen", "download",
                     "upload"},
                    apps::columns, parent) {
  refresh();
}

bool AppsModel::filtered_rows(std::uint64_t stamp) {
  scale_ = apps::max_bucket_bytes(data_->rows);
  return view_.filtered_rows(stamp, data_->rows,
                             {&state_.identities(), state_.refreshed_at().ms, state_.reduce_motion()});
}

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

}  // namespace Sorvanel::lists
