#include "ui/lists/destinations_model.h"

#include <QStringList>

#include "ui/format/format.h"
#include "ui/views/apps.h"

namespace Sorvanel::lists {

namespace {

using state::Page;
namespace destinations = views::destinations;

}  // namespace

DestinationsModel::DestinationsModel(state::AppState& state, QObject* parent)
    : ListPageModel(state, Page::Kind::Destinations, "destinations", "No internet connections",
                    {"placeKind", "label", "webIcon", "clickable", "apps", "more", "moreNames", "bytesIn", "bytesOut",
                     "firstSeen", "lastSeen", "download", "upload"},
                    destinations::columns, parent) {
  refresh();
}

int DestinationsModel::icon_count() const {
  return static_cast<int>(destinations::icon_count(placed_[destinations::Apps]));
}

double DestinationsModel::scale() const { return data_ == nullptr ? 0 : static_cast<double>(data_->report.peak); }

bool DestinationsModel::filtered_rows(std::uint64_t stamp) {
  return view_.filtered_rows(stamp, data_->report.report.groups,
                             {&state_.identities(), &data_->report.seen, state_.refreshed_at().ms,
                              state_.reduce_motion()});
}

QVariantMap DestinationsModel::row_values(std::size_t position, std::size_t) const {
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

void DestinationsModel::openRow(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= shown_positions_.size()) return;
  const auto& place = data_->report.report.groups[shown_positions_[static_cast<std::size_t>(index)]].place;
  if (!destinations::clickable(place)) return;
  state_.set_page(Page::destination(place));
}

}  // namespace Sorvanel::lists
