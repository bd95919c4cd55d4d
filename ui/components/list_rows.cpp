/*
 * Turns row counts, search text and filter states into what a list shows around its rows. The
 * functions keep no state, and the text is handled through QString so that letters beyond ASCII
 * are lower-cased too.
 */
#include "ui/components/list_rows.h"

#include <QString>
#include <algorithm>

namespace Sorvanel::components {

namespace {
std::string lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}
}  // namespace

namespace list_rows {

// The early return also protects the unsigned subtraction: 120 matches with a limit of 50 give 70,
// while 30 would wrap around to a huge number.
std::size_t hidden_rows(std::optional<std::size_t> matching, std::size_t limit) {
  if (!matching || *matching <= limit) return 0;
  return *matching - limit;
}

std::string search_query(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

}  // namespace list_rows

namespace filter_menu {
std::size_t count_on(std::span<const bool> filters) {
  return static_cast<std::size_t>(std::count(filters.begin(), filters.end(), true));
}
}  // namespace filter_menu

namespace empty_state {

Texts no_results(const NoResults& list) {
  const std::string window = lower(state::label(list.window));
  // Search and filters are handled before the time window, and a search decides the message even
  // when filters are on as well.
  if (list.filtered || !list.search.empty()) {
    std::string message = list.search.empty()
                              ? "No " + std::string(list.things) + " pass the filters in the " + window + "."
                              : "Nothing matches \u201c" + std::string(list.search) + "\u201d in the " + window + ".";
    return {"No matches", std::move(message), "Clear search and filters", Action::ClearSearchAndFilters};
  }
  Texts texts{"No " + std::string(list.things), std::string(list.nothing) + " in the " + window + ".", "",
              Action::None};
  // A list already showing the month keeps Action::None and an empty label.
  if (list.window != state::TimeWindow::Month) {
    texts.action_label = "Look in the " + lower(state::label(state::TimeWindow::Month));
    texts.action = Action::ShowMonth;
  }
  return texts;
}

}  // namespace empty_state

}  // namespace Sorvanel::components
