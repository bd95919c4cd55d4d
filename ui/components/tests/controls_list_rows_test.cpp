/*
 * Covers the plain logic behind list views: how many rows a limit hides, how typed search text is
 * normalised, how many filters are on, and which texts and action an empty list shows. The
 * functions are called directly with values, so no list has to be built.
 */
#include "ui/components/list_rows.h"

#include <gtest/gtest.h>

namespace Sorvanel::components {
namespace {

using state::TimeWindow;

TEST(ListRows, HiddenRows) {
  // The result is the total less the limit, 137 - 50 = 87, and stops at 0 when the total is
  // smaller, as with 3 and 50. A missing total also counts as nothing hidden.
  EXPECT_EQ(list_rows::hidden_rows(137, 50), 87u);
  EXPECT_EQ(list_rows::hidden_rows(50, 50), 0u);
  EXPECT_EQ(list_rows::hidden_rows(3, 50), 0u);
  EXPECT_EQ(list_rows::hidden_rows(std::nullopt, 0), 0u);
}

TEST(ListRows, SearchQueryIsTrimmedAndLowerCased) {
  // Lower-casing must reach beyond ASCII, as the German and Greek rows show, and text made only of
  // whitespace becomes an empty query.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Apple.COM \t", "apple.com"},
      {"\n", ""},
      {"ÄRGER Straße", "ärger straße"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"already lower", "already lower"},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(list_rows::search_query(text), query) << text;
}

TEST(ListRows, FilterCount) {
  const bool none[] = {false, false};
  const bool both[] = {true, true};
  const bool one[] = {false, true};
  EXPECT_EQ(filter_menu::count_on(none), 0u);
  EXPECT_EQ(filter_menu::count_on(both), 2u);
  EXPECT_EQ(filter_menu::count_on(one), 1u);
}

TEST(ListRows, NoResultsTexts) {
  using empty_state::Action;
  using empty_state::Texts;
  struct Case {
    const char* name;
    std::string_view search;
    TimeWindow window;
    bool filtered;
    Texts texts;
  };
  // A search or a filter leads to the offer to clear both, and the search wording wins when both
  // are set. With neither, the offer is a longer window, which the 30-day case cannot make, so its
  // action is None.
  const Case cases[] = {
      {"empty list", "", TimeWindow::Hour, false,
       {"No destinations", "No internet connections in the last hour.", "Look in the last 30 days",
        Action::ShowMonth}},
      {"empty list over 30 days", "", TimeWindow::Month, false,
       {"No destinations", "No internet connections in the last 30 days.", "", Action::None}},
      {"search", "zzz", TimeWindow::Hour, false,
       {"No matches", "Nothing matches \u201czzz\u201d in the last hour.", "Clear search and filters",
        Action::ClearSearchAndFilters}},
      {"search and filter", "zzz", TimeWindow::Day, true,
       {"No matches", "Nothing matches \u201czzz\u201d in the last 24 hours.", "Clear search and filters",
        Action::ClearSearchAndFilters}},
      {"filter only", "", TimeWindow::Hour, true,
       {"No matches", "No destinations pass the filters in the last hour.", "Clear search and filters",
        Action::ClearSearchAndFilters}},
  };
  for (const Case& c : cases) {
    const Texts got = empty_state::no_results(
        {.things = "destinations", .nothing = "No internet connections", .search = c.search, .window = c.window,
         .filtered = c.filtered});
    EXPECT_EQ(got, c.texts) << c.name;
  }
}

}  // namespace
}  // namespace Sorvanel::components
