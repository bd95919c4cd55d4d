// The Destinations list: one row per internet destination of the
// Destinations page data, filtered by the search text and three switches,
// in the order of the chosen column, with the motion of the rows that
// moved. The view's state lives as long as the main window, on the UI
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/query/identities.h"
#include "core/report/place.h"
#include "core/query/report.h"
#include "ui/components/columns.h"
#include "ui/components/row_motion.h"
#include "ui/load/page_load.h"
#include "ui/views/list_sort.h"
#include "ui/views/list_view.h"

namespace Sorvanel::views::destinations {

using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Place;
using SeenMap = std::unordered_map<Place, sorvanel_core::query::Seen>;

enum class SortKey : std::uint8_t { Name = 0, Apps = 1, Download = 2, Upload = 3, First = 4, Last = 5 };

std::string_view header_id(SortKey key);
std::optional<SortKey> key_of_header(std::string_view id);
bool natural_ascending(SortKey key);

struct Filters {
  bool new_only = false;
  bool hide_apple_only = false;
  bool missing_domain = false;

  bool any() const { return new_only || hide_apple_only || missing_domain; }
  friend bool operator==(const Filters&, const Filters&) = default;
};

struct Context {
  const load::Identities* identities = nullptr;
  const SeenMap* seen = nullptr;
  std::int64_t now = 0;
  // The desktop asks for reduced motion: a new order shows at once.
  bool reduce_motion = false;
};

// The lower-cased label of a destination: its "by-name" key.
std::string name_key(const Place& place);
// Domain and address rows open their destination's page; host names and
// the place classes do not.
bool clickable(const Place& place);
// The key that names a destination's row across reloads.
std::string motion_key(const Place& place);

// The filter of one group, in order: search, new, Apple-only, missing
// domain name. Groups outside the internet scope are never rows.
bool row_matches(const DestinationGroup& group, std::string_view search, const Filters& filters,
                 const Context& context);
std::vector<std::size_t> matching_rows(std::span<const DestinationGroup> groups, std::string_view search,
                                       const Filters& filters, const Context& context);
std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const DestinationGroup> groups,
                                   const SeenMap& seen, const SortState& sort);
std::vector<std::string> motion_keys(std::span<const std::size_t> order, std::span<const DestinationGroup> groups);
// The internet destinations of a report, whatever the search and filters.
std::size_t internet_count(std::span<const DestinationGroup> groups);

enum Column : std::size_t { Icon, Name, Apps, Download, Upload, FirstSeen, LastSeen, Activity, kColumns };
std::vector<components::columns::Placed> columns(float available);
// Program icons per row: by the apps column's width, 2 to 6.
std::size_t icon_count(const components::columns::Placed& apps);
inline float apps_width(std::size_t icons) { return 28.0f + 20.0f * static_cast<float>(icons); }

struct DestinationsList {
  using Filters = destinations::Filters;
  using SortKey = destinations::SortKey;
  static bool natural_ascending(SortKey key) { return destinations::natural_ascending(key); }
  static constexpr std::array<MenuFilter<Filters>, 2> kMenu = {
      {{"Hide Apple-only destinations", &Filters::hide_apple_only}, {"Missing domain name", &Filters::missing_domain}}};
  static constexpr SortState kInitialSort{static_cast<std::uint8_t>(SortKey::Download), 1, 0};
  static constexpr std::string_view kOne = "destination";
  static constexpr std::string_view kMany = "destinations";
};

using CacheKey = ListCacheKey<Filters>;
using RowCache = ListRowCache<Filters>;

class DestinationsView : public SearchableList<DestinationsList> {
 public:
  bool filtered_rows(std::uint64_t stamp, std::span<const DestinationGroup> groups, const Context& context);
};

}  // namespace Sorvanel::views::destinations
