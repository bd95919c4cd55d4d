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

struct CacheKey {
  std::uint64_t stamp = 0;
  std::string search;
  SortState sort;
  Filters filters;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct RowCache {
  CacheKey key;
  std::vector<std::size_t> rows;
  components::table::RowMotion motion;
  std::size_t total = 0;
};

class DestinationsView {
 public:
  static SortState initial_sort() { return {static_cast<std::uint8_t>(SortKey::Download), 1, 0}; }

  const std::string& search_text() const { return search_; }
  const std::string& query() const { return query_; }
  const Filters& filters() const { return filters_; }
  const SortState& sort() const { return sort_; }
  SortKey sort_key() const { return static_cast<SortKey>(sort_.sort_key); }
  std::size_t limit() const { return limit_; }
  bool menu_open() const { return menu_open_; }
  const std::optional<RowCache>& cache() const { return cache_; }

  bool filtered_rows(std::uint64_t stamp, std::span<const DestinationGroup> groups, const Context& context);

  void set_search(std::string_view text);
  void click_sort_header(SortKey key);
  void set_only_new(std::uint8_t choice);
  // The filter menu: 0 its open state, 1 option `value` toggled, 2 "Clear
  // filters".
  void on_filter_menu(std::uint8_t event, std::size_t value);
  void toggle_filter(std::size_t index);
  void clear_menu_filters();
  void clear_search_and_filters();
  void show_more() { limit_ += kRowStep; }

  std::array<std::pair<std::string_view, bool>, 2> filter_items() const;
  std::size_t filter_count() const;
  std::string count_label(bool has_data) const;
  std::size_t shown_rows() const;
  std::size_t hidden_rows() const;

 private:
  std::string search_;
  std::string query_;
  Filters filters_;
  SortState sort_ = initial_sort();
  std::size_t limit_ = kRowStep;
  bool menu_open_ = false;
  std::optional<RowCache> cache_;
};

}  // namespace Sorvanel::views::destinations
