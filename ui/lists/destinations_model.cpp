/*
 * Supplies the rows of the destinations list, one per group of the loaded report. The base's
 * refresh() has filtered_rows() pass the groups, identities and seen times to the view, which
 * picks and orders them; row_value() then reads one role of a group on demand. The applications of
 * a group are split between icons and names by the placed width of their column. openRow() maps a
 * shown index back to its group and moves the state to that place's page.
 */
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

// Makes the same call as row_value(), so the count QML reads matches the number of icons a row is
// given at most.
int DestinationsModel::icon_count() const {
  return static_cast<int>(destinations::icon_count(placed_[destinations::Apps]));
}

// Can be read while no data is shown, when data_ is null.
double DestinationsModel::scale() const { return data_ == nullptr ? 0 : static_cast<double>(data_->report.peak); }

bool DestinationsModel::filtered_rows(std::uint64_t stamp) {
  return view_.filtered_rows(stamp, data_->report.report.groups,
                             {&state_.identities(), &data_->report.seen, state_.refreshed_at().ms,
                              state_.reduce_motion()});
}

QVariant DestinationsModel::row_value(std::size_t position, std::size_t, int role) const {
  // In the order of the roles the constructor names.
  enum Role {
    PlaceKind, Label, WebIcon, Clickable, Apps, More, MoreNames, BytesIn, BytesOut, FirstSeen, LastSeen, Download,
    Upload
  };
  const auto& group = data_->report.report.groups[position];
  switch (role) {
    case PlaceKind:
      return static_cast<int>(group.place.kind);
    case Label:
      return texts_.of(format::place_label(group.place));
    case WebIcon:
      // A place that is a bare address has no site to look up, so it gets an empty picture without
      // asking the state.
      return bytes_of(group.place.kind == sorvanel_core::report::Place::Kind::Address
                          ? load::Image{}
                          : state_.web_icon(group.place.text));
    case Clickable:
      return destinations::clickable(group.place);
    case Apps:
    case More:
    // The three roles share one walk so that they agree on where the icons end. With five
    // identified applications and room for three, Apps holds three entries, More is 2 and
    // MoreNames joins the last two names.
    case MoreNames: {
      // The programs with an identity: the first that have room as icons,
      // the rest by name.
      const auto& identities = state_.identities();
      const std::size_t room = destinations::icon_count(placed_[destinations::Apps]);
      QVariantList apps;
      QStringList rest;
      for (const auto& share : group.apps) {
        const auto found = identities.find(share.app);
        // An application without an identity is skipped before the room is checked: it takes no
        // icon's place and is not counted in More.
        if (found == identities.end()) continue;
        const std::string name = views::apps::display_name(found->second);
        // Once the icons are full, each further application goes to the names, in the group's
        // order.
        if (static_cast<std::size_t>(apps.size()) >= room) {
          rest.push_back(texts_.of(name));
          continue;
        }
        if (role != Apps) {
          // More and MoreNames need only the length of this list, so an empty value holds the
          // place and the icon lookup and picture copy are spared.
          apps.push_back(QVariant());
          continue;
        }
        const state::AppIcon icon = state_.app_icon(found->second);
        apps.push_back(QVariantMap{{"name", texts_.of(name)},
                                   {"iconKind", static_cast<int>(icon.kind)},
                                   {"icon", bytes_of(icon.image)},
                                   {"appleSystem", found->second.is_apple_system()},
                                   {"colourLight", colour_of(views::apps::app_colour(name, false))},
                                   {"colourDark", colour_of(views::apps::app_colour(name, true))}});
      }
      if (role == Apps) return apps;
      if (role == More) return static_cast<int>(rest.size());
      return rest.join(", ");
    }
    case BytesIn:
      return static_cast<double>(group.bytes_in());
    case BytesOut:
      return static_cast<double>(group.bytes_out());
    case FirstSeen:
    case LastSeen: {
      const auto seen = data_->report.seen.find(group.place);
      // A place without a seen entry gives an undefined time, not zero, which would read as 1970.
      if (seen == data_->report.seen.end()) return time_of(std::nullopt);
      return time_of(role == FirstSeen ? seen->second.first_seen.ms : seen->second.last_seen.ms);
    }
    case Download:
      return values_of(group.bytes_in_by_bucket);
    case Upload:
      return values_of(group.bytes_out_by_bucket);
    default:
      return {};
  }
}

void DestinationsModel::openRow(int index) {
  const auto position = position_of(index);
  if (!position) return;
  const auto& place = data_->report.report.groups[*position].place;
  // Checked again here because the index alone does not tell whether the row was offered as
  // clickable.
  if (!destinations::clickable(place)) return;
  state_.set_page(Page::destination(place));
}

}  // namespace Sorvanel::lists
