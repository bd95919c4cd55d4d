// What the list pages compute from their owning view: how many rows the
// "show-more" row offers, the text the rows are filtered by, the filter
// button's number, and the texts of a list that shows no rows.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/state/time_window.h"

namespace Sorvanel::components {

namespace list_rows {

// Matching rows beyond the shown-rows limit; 0 before the rows are first built.
std::size_t hidden_rows(std::optional<std::size_t> matching, std::size_t limit);
// The search field's text without white space around it, lower-cased in full
// Unicode.
std::string search_query(std::string_view text);

}  // namespace list_rows

namespace filter_menu {
// How many of the filters are on: the filter button's number.
std::size_t count_on(std::span<const bool> filters);
}  // namespace filter_menu

namespace empty_state {

// What the button of an empty list does.
enum class Action { None, ClearSearchAndFilters, ShowMonth };

struct Texts {
  std::string title;
  std::string message;
  std::string action_label;  // empty with Action::None
  Action action = Action::None;
  friend bool operator==(const Texts&, const Texts&) = default;
};

struct NoResults {
  std::string_view things;   // plural noun of the rows, lower case
  std::string_view nothing;  // sentence start for an empty list
  std::string_view search;
  state::TimeWindow window;
  bool filtered;
};
Texts no_results(const NoResults& list);

}  // namespace empty_state

}  // namespace Sorvanel::components
