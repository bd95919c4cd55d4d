// The state every searchable list keeps the same way: the search text, the
// filters with the options of their menu, the sort state, the shown-row
// limit and the row cache with the key it was built for. A list supplies
// its filters, sort keys and menu options through a description type `List`
// and builds the rows itself; see AppsView and DestinationsView.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/components/list_rows.h"
#include "ui/components/row_motion.h"
#include "ui/views/list_sort.h"

namespace Sorvanel::views {

// One option of a filter menu: its label and the switch it flips.
template <typename Filters>
struct MenuFilter {
  std::string_view label;
  bool Filters::*flag;
};

// What a row cache was built for: the data's stamp, the folded search, the
// filters and the sort state.
template <typename Filters>
struct ListCacheKey {
  std::uint64_t stamp = 0;
  std::string search;
  Filters filters;
  SortState sort;
  friend bool operator==(const ListCacheKey&, const ListCacheKey&) = default;
};

// The rows in display order, the motion of the table's first rows and the
// number of rows whatever the search and filters.
template <typename Filters>
struct ListRowCache {
  ListCacheKey<Filters> key;
  std::vector<std::size_t> rows;
  components::table::RowMotion motion;
  std::size_t total = 0;
};

// The motion keys of the first rows of an order, by `key_of(position)`.
template <typename KeyOf>
std::vector<std::string> first_motion_keys(std::span<const std::size_t> order, KeyOf key_of) {
  const std::size_t count = std::min(order.size(), components::table::kMotionRows);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back(key_of(order[i]));
  return keys;
}

// `List` names the list's `Filters` (a `new_only` switch and the switches
// of `kMenu`, nothing else), its `SortKey`, `natural_ascending(SortKey)`,
// the `kMenu` options, the `kInitialSort` and the count label's `kOne` and
// `kMany` words.
template <typename List>
class SearchableList {
 public:
  using Filters = typename List::Filters;
  using SortKey = typename List::SortKey;
  using CacheKey = ListCacheKey<Filters>;
  using RowCache = ListRowCache<Filters>;
  static constexpr std::size_t kMenuOptions = List::kMenu.size();

  static SortState initial_sort() { return List::kInitialSort; }

  const std::string& search_text() const { return search_; }
  // The search as the rows are filtered by it: trimmed and lower-cased.
  const std::string& query() const { return query_; }
  const Filters& filters() const { return filters_; }
  const SortState& sort() const { return sort_; }
  SortKey sort_key() const { return static_cast<SortKey>(sort_.sort_key); }
  std::size_t limit() const { return limit_; }
  bool menu_open() const { return menu_open_; }
  const std::optional<RowCache>& cache() const { return cache_; }
  void forget_rows() { cache_.reset(); }

  // User events.
  void set_search(std::string_view text) {
    if (text == search_) return;
    search_ = std::string(text);
    // Trimmed: spaces alone do not filter.
    query_ = components::list_rows::search_query(search_);
    limit_ = kRowStep;
  }
  void click_sort_header(SortKey key) {
    sort_ = views::click_sort_header(sort_, static_cast<std::uint8_t>(key), List::natural_ascending(key));
  }
  void set_only_new(std::uint8_t choice) {
    filters_.new_only = choice == 1;
    limit_ = kRowStep;
  }
  // The filter menu: 0 its open state, 1 option `value` toggled, 2 "Clear
  // filters".
  void on_filter_menu(std::uint8_t event, std::size_t value) {
    switch (event) {
      case 0:
        set_menu_open(value != 0);
        reset_shown_rows();
        break;
      case 1:
        toggle_filter(value);
        break;
      case 2:
        clear_menu_filters();
        break;
      default:
        break;
    }
  }
  void set_menu_open(bool open) { menu_open_ = open; }
  void reset_shown_rows() { limit_ = kRowStep; }
  // Flips the menu's option `index`; an index past the options changes
  // only the limit.
  void toggle_filter(std::size_t index) {
    if (index < kMenuOptions) filters_.*List::kMenu[index].flag = !(filters_.*List::kMenu[index].flag);
    limit_ = kRowStep;
  }
  // The menu's options off; "new only" stays.
  void clear_menu_filters() {
    for (const auto& option : List::kMenu) filters_.*option.flag = false;
    limit_ = kRowStep;
  }
  // Every filter off, "new only" and the options on from the start too.
  void clear_filters() {
    filters_.new_only = false;
    clear_menu_filters();
  }
  void clear_search_and_filters() {
    set_search("");
    clear_filters();
  }
  void show_more() { limit_ += kRowStep; }

  // What the page shows of the state.
  std::array<std::pair<std::string_view, bool>, kMenuOptions> filter_items() const {
    std::array<std::pair<std::string_view, bool>, kMenuOptions> items;
    for (std::size_t i = 0; i < kMenuOptions; ++i) items[i] = {List::kMenu[i].label, filters_.*List::kMenu[i].flag};
    return items;
  }
  // The menu's options that are on; "new only" is not counted.
  std::size_t filter_count() const {
    return static_cast<std::size_t>(std::count_if(List::kMenu.begin(), List::kMenu.end(),
                                                  [&](const auto& option) { return filters_.*option.flag; }));
  }
  // "{} apps", or "{} of {}" under a search or a filter; empty without
  // data.
  std::string count_label(bool has_data) const {
    const bool narrowed = !query_.empty() || filters_.any();
    return views::count_label(has_data, narrowed, cache_ ? cache_->rows.size() : 0, cache_ ? cache_->total : 0,
                              List::kOne, List::kMany);
  }
  std::size_t shown_rows() const { return cache_ ? std::min(cache_->rows.size(), limit_) : 0; }
  std::size_t hidden_rows() const { return cache_ ? cache_->rows.size() - shown_rows() : 0; }

 protected:
  // Rebuilds the row cache for the data of `stamp` unless it was built for
  // that data and the present state: `build()` gives the rows in display
  // order and the total, `keys_of(rows)` their motion keys. With
  // `reduce_motion` a new order shows at once. True when it was rebuilt.
  template <typename Build, typename KeysOf>
  bool refresh_rows(std::uint64_t stamp, bool reduce_motion, Build build, KeysOf keys_of) {
    CacheKey key{stamp, query_, filters_, sort_};
    if (cache_ && cache_->key == key) return false;
    RowCache next;
    auto [rows, total] = build();
    next.rows = std::move(rows);
    next.total = total;
    // Only new data or a new order moves rows; a new search or filter shows
    // the rows in place.
    const bool animate =
        !reduce_motion && cache_ && cache_->key.search == key.search && cache_->key.filters == key.filters;
    const std::vector<std::string> keys = keys_of(std::span<const std::size_t>(next.rows));
    next.motion = components::table::RowMotion::rebuild(cache_ ? cache_->motion : components::table::RowMotion{},
                                                        keys, animate);
    next.key = std::move(key);
    cache_ = std::move(next);
    return true;
  }

 private:
  std::string search_;
  std::string query_;
  Filters filters_;
  SortState sort_ = initial_sort();
  std::size_t limit_ = kRowStep;
  bool menu_open_ = false;
  std::optional<RowCache> cache_;
};

}  // namespace Sorvanel::views
