// The main window's page navigation: the history of visited pages with
// back and forward, and the recorder of page views for the usage
// statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/state/app_state.h"
#include "ui/state/page.h"
#include "ui/state/time_window.h"

namespace Sorvanel::views::root {

// A visit: the page with the main time window it showed.
struct Entry {
  state::Page page;
  state::TimeWindow window = state::TimeWindow::Hour;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct History {
  std::vector<Entry> back;
  std::vector<Entry> forward;
  std::size_t limit = 1000;

  // A new visit: empties the forward list; the back list keeps the newest
  // `limit` entries.
  void push(Entry entry);
};

// The usage statistics' code of a page: 5 Overview to 14 Settings, the
// Firewall page 12 or 13 by its tab.
std::uint8_t statistics_code(const state::Page& page, std::uint8_t rules_tab);

// The last page view reported.
struct PageView {
  std::optional<state::Page> page;
  std::uint8_t code = 255;

  // The code to report for the page, or 255 when it is the view reported
  // last.
  std::uint8_t update(const state::Page& page, std::uint8_t rules_tab);
};

// Keeps the history in step with the state's page and moves through it.
class Navigator {
 public:
  // Records the state's page as a visit when it differs from the current
  // entry; else keeps the entry's window up to date.
  void sync(const state::AppState& state);
  // Back (or forward) one visit, restoring its page and main window. False
  // when there is nowhere to go.
  bool navigate(state::AppState& state, bool forward);

  bool can_go_back() const { return history_.back.size() >= 2; }
  bool can_go_forward() const { return history_.limit > 0 && !history_.forward.empty(); }
  const History& history() const { return history_; }

 private:
  History history_;
};

}  // namespace Sorvanel::views::root
