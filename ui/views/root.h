// The main window's page navigation: the history of visited pages with
// back and forward, and the recorder of page views for the usage
// statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/state/app_state.h"
#include "ui/state/page.h"
#include "ui/state/time_window.h"
#include "ui/theme/theme.h"

namespace Sorvanel::views::root {

// A visit: the page with the main time window it showed, and the visit's
// number, which no other visit in the history's life has; the state a page
// keeps for one visit is filed under it.
struct Entry {
  state::Page page;
  state::TimeWindow window = state::TimeWindow::Hour;
  std::uint64_t visit = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct History {
  std::vector<Entry> back;
  std::vector<Entry> forward;
  std::size_t limit = 1000;
  // The number of visits pushed so far.
  std::uint64_t visits = 0;

  // A new visit, numbered: empties the forward list; the back list keeps
  // the newest `limit` entries.
  void push(Entry entry);
};

// What a page keeps for each of its visits, by visit number: made when the
// visit is first shown, and gone once its entry has left the history, so
// going back finds the visit as it was left and two visits of one page are
// kept apart.
template <class State>
class VisitStates {
 public:
  // The visit's state; a new one for a visit not seen before.
  State& at(std::uint64_t visit) { return states_[visit]; }
  bool contains(std::uint64_t visit) const { return states_.contains(visit); }
  std::size_t size() const { return states_.size(); }
  // Forgets the visits whose entries are in neither list of the history.
  void keep(const History& history) {
    if (states_.empty()) return;
    std::unordered_set<std::uint64_t> live;
    for (const auto* list : {&history.back, &history.forward})
      for (const Entry& entry : *list) live.insert(entry.visit);
    std::erase_if(states_, [&](const auto& item) { return !live.contains(item.first); });
  }

 private:
  std::unordered_map<std::uint64_t, State> states_;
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
  // entry (true then); else keeps the entry's window up to date.
  bool sync(const state::AppState& state);
  // Back (or forward) one visit, restoring its page and main window. False
  // when there is nowhere to go.
  bool navigate(state::AppState& state, bool forward);

  // The page a swipe brings into view: the previous visit going back, the
  // next one going forward; none when the history has none.
  const Entry* neighbour(bool forward) const;
  // The number of the current visit (0 before the first).
  std::uint64_t visit() const { return history_.back.empty() ? 0 : history_.back.back().visit; }
  bool can_go_back() const { return history_.back.size() >= 2; }
  bool can_go_forward() const { return history_.limit > 0 && !history_.forward.empty(); }
  const History& history() const { return history_; }

 private:
  History history_;
};

// How the lists of the world map label a program: its display name and the
// colour of its letter tile; none when the state does not know the program.
struct AppChip {
  std::string name;
  theme::Hsla colour;
  sorvanel_core::query::AppIdentity identity;
};
std::optional<AppChip> app_chip(const state::AppState& state, bool dark, const std::string& key);
// The hue of a name's letter tile: FNV-1a of its bytes, by degree.
theme::Hsla chip_colour(std::string_view name, bool dark);

// Whether the page's data comes through the application state, so that a
// failed load shows the error state in its place.
bool is_data_page(state::Page::Kind kind);

// Where the sidebar overlay sits for fold progress `f` and reveal `r`: docked
// (it slides left and fades as it folds) or, while a folded sidebar is
// revealed, a floating card inset by 6 px.
struct SidebarPlacement {
  bool visible = false;
  float top = 0;
  float bottom = 0;
  float left = 0;
  float width = 212;
  float opacity = 1;
  // How much the overlay looks like a card (0 docked); the card's
  // background and border alphas are multiplied by it.
  float card = 0;
  bool blocks_input = false;
  bool popover_shadow = false;
};
SidebarPlacement sidebar_placement(float f, float r);
// The floating card's background at `card` times its alpha.
theme::Hsla overlay_background(bool dark, float card);

// What a pointer move (or the pointer leaving the window) does to the reveal
// of a folded sidebar: resting at the left edge opens it after a delay,
// moving far from the edge or out of the window closes it.
struct RevealStep {
  bool close_reveal = false;
  bool cancel_task = false;
  bool start_task = false;
};
RevealStep track_pointer(bool folded, bool reveal_open, bool task_pending, bool inside, float x);

// The two layers of the swipe stage at progress v over a stage `width` px
// wide: the page underneath (offset up to 12 % to the left) and the sliding
// page on top.
struct StageLayer {
  float left = 0;
  float width = 0;        // the clip's width
  float inner_width = 0;  // the page's own width, the stage's
  bool sliding = false;
};
struct StageLayers {
  StageLayer current;
  StageLayer neighbour;
  bool current_on_top = false;
};
StageLayers stage_layers(bool going_forward, float v, float width);

}  // namespace Sorvanel::views::root
