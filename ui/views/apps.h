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

struct CacheKey {
  std::uint64_t stamp = 0;
  std::string search;
  Filters filters;
  SortState sort;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct RowCache {
  CacheKey key;
  std::vector<std::size_t> rows;
  components::table::RowMotion motion;
  std::size_t total = 0;
};

// The list's state: search, filters, sort, shown rows and the row cache.
class AppsView {
 public:
  static SortState initial_sort() { return {static_cast<std::uint8_t>(SortKey::Download), 1, 0}; }

  const std::string& search_text() const { return search_; }
  // The search as the rows are filtered by it: trimmed and lower-cased.
  const std::string& query() const { return query_; }
  const Filters& filters() const { return filters_; }
  const SortState& sort() const { return sort_; }
  SortKey sort_key() const { return static_cast<SortKey>(sort_.sort_key); }
  std::size_t limit() const { return limit_; }
  bool menu_open() const { return menu_open_; }
  const std::optional<RowCache>& cache() const { return cache_; }

  // Refreshes the row cache for the data of `stamp`; true when it was
  // rebuilt.
  bool filtered_rows(std::uint64_t stamp, std::span<const load::AppRow> rows, const Context& context);
  void forget_rows() { cache_.reset(); }

  // User events.
  void set_search(std::string_view text);
  void click_sort_header(SortKey key);
  void set_only_new(std::uint8_t choice);
  // The filter menu: 0 its open state, 1 option `value` toggled, 2 "Clear
  // filters".
  void on_filter_menu(std::uint8_t event, std::size_t value);
  void set_menu_open(bool open) { menu_open_ = open; }
  void reset_shown_rows() { limit_ = kRowStep; }
  void toggle_filter(std::size_t index);
  void clear_menu_filters();
  void clear_filters();
  void clear_search_and_filters();
  void show_more() { limit_ += kRowStep; }

  // What the page shows of the state.
  std::array<std::pair<std::string_view, bool>, 3> filter_items() const;
  std::size_t filter_count() const;
  // "{} apps", or "{} of {}" under a search or a filter; empty without
  // data.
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

}  // namespace Sorvanel::views::apps
