/*
 * Supplies the rows of the applications list from the loaded page data. The base's refresh() calls
 * filtered_rows() when there is data, which sets the scale and lets the view choose and order the
 * rows; row_value() then works out one role of one row on demand, joining the data with the
 * state's identities and icons. The open methods go the other way: they map a shown index back to
 * a data position and change the state's page.
 */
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
  // Runs here and not in the base constructor, because refresh() calls this class's
  // filtered_rows() override.
  refresh();
}

bool AppsModel::filtered_rows(std::uint64_t stamp) {
  // Taken over all the data's rows and not just those that pass the filters, so a search leaves
  // the scale as it was.
  scale_ = apps::max_bucket_bytes(data_->rows);
  return view_.filtered_rows(stamp, data_->rows,
                             {&state_.identities(), state_.refreshed_at().ms, state_.reduce_motion()});
}

QVariant AppsModel::row_value(std::size_t position, std::size_t index, int role) const {
  // In the order of the roles the constructor names.
  enum Role {
    Group, Name, Tooltip, UnsignedMark, IconKind, Icon, AppleSystem, ColourLight, ColourDark, Destinations,
    More, BytesIn, BytesOut, FirstSeen, LastSeen, Download, Upload
  };
  const load::AppRow& row = data_->rows[position];
  const auto found = state_.identities().find(row.row.traffic.group);
  // Without an identity there is no name, icon or colour to show, so every role of the row is an
  // invalid value.
  if (found == state_.identities().end()) return {};
  const auto& identity = found->second;
  const auto seen = [&](bool first) {
    return time_of(row.seen ? std::optional(first ? row.seen->first_seen.ms : row.seen->last_seen.ms)
                            : std::nullopt);
  };
  // The room follows the width the layout gave the column, so a change of width changes both the
  // icons and the remainder counted under More.
  const std::size_t room = apps::icon_count(placed_[apps::Destinations].width);
  const std::size_t shown = std::min(room, row.top_domains.size());
  switch (role) {
    case Group:
      return texts_.of(row.row.traffic.group.text);
    case Name:
      return texts_.of(apps::display_name(identity));
    case Tooltip:
      return texts_.of(apps::name_tooltip(identity));
    case UnsignedMark:
      return apps::is_unsigned(identity);
    case IconKind:
      return static_cast<int>(state_.app_icon(identity).kind);
    case Icon:
      return bytes_of(state_.app_icon(identity).image);
    case AppleSystem:
      return identity.is_apple_system();
    case ColourLight:
    case ColourDark:
      return colour_of(apps::app_colour(apps::display_name(identity), role == ColourDark));
    case Destinations: {
      QVariantList destinations;
      for (std::size_t i = 0; i < shown; ++i) {
        const std::string& domain = row.top_domains[i];
        // The id is built from the shown index, not the data position: icon 2 of shown row 3 gets
        // 3 * 16 + 2 = 50. Ids stay distinct across rows as long as a row shows no more than 16
        // icons.
        destinations.push_back(QVariantMap{{"name", texts_.of(domain)},
                                           {"icon", bytes_of(state_.web_icon(domain))},
                                           {"id", static_cast<int>(index * 16 + i)}});
      }
      return destinations;
    }
    case More:
      // The comparison comes before the subtraction because the counts are unsigned and would
      // wrap. 12 places with 5 shown give 7; 3 places with 3 shown give 0, as does a row without
      // top domains.
      return static_cast<double>(row.top_domains.empty() || row.row.places <= shown ? 0 : row.row.places - shown);
    case BytesIn:
      return static_cast<double>(row.row.traffic.bytes_in());
    case BytesOut:
      return static_cast<double>(row.row.traffic.bytes_out());
    case FirstSeen:
      return seen(true);
    case LastSeen:
      return seen(false);
    case Download:
      return values_of(row.row.traffic.bytes_in_by_bucket);
    case Upload:
      return values_of(row.row.traffic.bytes_out_by_bucket);
    default:
      return {};
  }
}

void AppsModel::openRow(int index) {
  const auto position = position_of(index);
  if (!position) return;
  state_.set_page(Page::app_page(data_->rows[*position].row.traffic.group.text));
}

void AppsModel::openDestination(int row, int icon) {
  const auto position = position_of(row);
  if (!position) return;
  const auto& domains = data_->rows[*position].top_domains;
  const std::size_t room = apps::icon_count(placed_[apps::Destinations].width);
  // The same bound as in row_value(), so only an icon that is drawn can open: with 8 domains and
  // room for 5, icons 0 to 4 pass.
  if (icon < 0 || static_cast<std::size_t>(icon) >= std::min(room, domains.size())) return;
  state_.set_page(Page::destination(sorvanel_core::report::Place::domain(domains[static_cast<std::size_t>(icon)])));
}

}  // namespace Sorvanel::lists
