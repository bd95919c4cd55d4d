// The Applications list: one row per program group of the Applications
// page data, filtered by the search text and four switches, in the order of
// the chosen column, with the motion of the rows that moved. The view's
// state lives as long as the main window, on the UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query/identities.h"
#include "ui/components/columns.h"
#include "ui/components/row_motion.h"
#include "ui/load/page_load.h"
#include "ui/theme/theme.h"
#include "ui/views/list_sort.h"
#include "ui/views/list_view.h"

namespace Sorvanel::views::apps {

enum class SortKey : std::uint8_t { Name = 0, Destinations = 1, Download = 2, Upload = 3, First = 4, Last = 5 };

// The header element id of a key ("by-name" ...) and the key of an id.
std::string_view header_id(SortKey key);
std::optional<SortKey> key_of_header(std::string_view id);
// Only the name column's natural order counts as ascending.
bool natural_ascending(SortKey key);

struct Filters {
  bool new_only = false;
  bool hide_apple = true;
  bool unsigned_only = false;
  bool cli_only = false;

  bool any() const { return new_only || hide_apple || unsigned_only || cli_only; }
  friend bool operator==(const Filters&, const Filters&) = default;
};

// What the filters read besides a row: the identities and the time of the
// last refresh, for "new".
struct Context {
  const load::Identities* identities = nullptr;
  std::int64_t now = 0;
  // The desktop asks for reduced motion: a new order shows at once.
  bool reduce_motion = false;
};

// The lower-cased display name of a program: its "by-name" key.
std::string name_key(const sorvanel_core::query::AppIdentity& identity);
std::string display_name(const sorvanel_core::query::AppIdentity& identity);
// The colour of a program's letter tile and activity graph, from its name.
theme::Hsla app_colour(std::string_view name, bool dark);
// Whether a program carries the unsigned marker: no team and not the
// vendor's.
bool is_unsigned(const sorvanel_core::query::AppIdentity& identity);
// The name cell's tooltip: the name, and for an unsigned program its path
// on a second line.
std::string name_tooltip(const sorvanel_core::query::AppIdentity& identity);

// The filter of one row, in order: known identity, search, new, Apple
// services, unsigned, command-line tools.
bool row_matches(const load::AppRow& row, std::string_view search, const Filters& filters, const Context& context);
// The positions of the rows that pass, in data order.
std::vector<std::size_t> matching_rows(std::span<const load::AppRow> rows, std::string_view search,
                                       const Filters& filters, const Context& context);
// The positions in display order.
std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const load::AppRow> rows,
                                   const load::Identities& identities, const SortState& sort);
// The same with each row's identity looked up before (null for none), by
// row position.
std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const load::AppRow> rows,
                                   std::span<const sorvanel_core::query::AppIdentity* const> identities,
                                   const SortState& sort);
// The motion keys of the first rows of an order: their program groups.
std::vector<std::string> motion_keys(std::span<const std::size_t> order, std::span<const load::AppRow> rows);
// The busiest single bucket of any row, download or upload: the shared
// scale of the activity graphs.
std::uint64_t max_bucket_bytes(std::span<const load::AppRow> rows);

// The columns in order: icon, name, destinations, download, upload, first
// seen, last seen, activity.
enum Column : std::size_t { Icon, Name, Destinations, Download, Upload, FirstSeen, LastSeen, Activity, kColumns };
std::vector<components::columns::Placed> columns(float available);
// How many destination icons a row of the destinations column shows.
std::size_t icon_count(float destinations_width);
// The available width of the table in a window of `window_width` beside
// a sidebar of `sidebar_width`.
inline float available_width(float window_width, float sidebar_width) { return window_width - sidebar_width - 98; }

// What the list is made of, for the state it keeps as every searchable list
// does.
struct AppsList {
  using Filters = apps::Filters;
  using SortKey = apps::SortKey;
  static bool natural_ascending(SortKey key) { return apps::natural_ascending(key); }
  // The filter menu's options, in order.
  static constexpr std::array<MenuFilter<Filters>, 3> kMenu = {{{"Hide Apple services", &Filters::hide_apple},
                                                                 {"Unsigned only", &Filters::unsigned_only},
                                                                 {"Command-line tools only", &Filters::cli_only}}};
  static constexpr SortState kInitialSort{static_cast<std::uint8_t>(SortKey::Download), 1, 0};
  static constexpr std::string_view kOne = "app";
  static constexpr std::string_view kMany = "apps";
};

using CacheKey = ListCacheKey<Filters>;
using RowCache = ListRowCache<Filters>;

// The list's state: search, filters, sort, shown rows and the row cache.
class AppsView : public SearchableList<AppsList> {
 public:
  // Refreshes the row cache for the data of `stamp`; true when it was
  // rebuilt.
  bool filtered_rows(std::uint64_t stamp, std::span<const load::AppRow> rows, const Context& context);
};

}  // namespace Sorvanel::views::apps
