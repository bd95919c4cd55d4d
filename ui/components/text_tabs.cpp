/*
 * Builds the tab strips and routes clicks to the state they change. Every builder works out which
 * tab the current value maps to, then hands the labels, that index and a setter to TextTabs::make;
 * a later click goes through choose to the setter with the tab's index. The setters for the
 * window's own state hold a shared pointer to the AppState, so it lives as long as a strip that
 * can change it.
 */
#include "ui/components/text_tabs.h"

#include <array>

#include "ui/state/app_state.h"

namespace Sorvanel::components::text_tabs {

namespace {

using namespace std::string_view_literals;

constexpr std::array kWindowLabels{"15m"sv, "1h"sv, "24h"sv, "7d"sv, "30d"sv};
constexpr std::array kMapWindowLabels{"Live"sv, "15m"sv, "1h"sv, "24h"sv, "7d"sv, "30d"sv};

}  // namespace

TextTabs TextTabs::make(std::string_view id, std::span<const std::string_view> labels, std::size_t selected,
                        OnChange on_change) {
  // Each label is copied into its own shared string, so callers may pass a span over a local
  // array. The id stays a view and must outlive the strip, which the literals used here do.
  TextTabs tabs;
  tabs.id = id;
  tabs.labels.reserve(labels.size());
  for (std::string_view label : labels) tabs.labels.push_back(std::make_shared<const std::string>(label));
  tabs.selected = selected;
  tabs.on_change = std::make_shared<const OnChange>(std::move(on_change));
  return tabs;
}

void TextTabs::choose(std::size_t index) const {
  // A strip not built by make has a null on_change, and make may be given an empty function; a
  // click then does nothing.
  if (index >= labels.size() || !on_change || !*on_change) return;
  (*on_change)(index);
}

std::size_t window_tab(state::TimeWindow shown) {
  // Live (code 0) shares tab 0 with 15m (code 1); 7d, code 4, gives tab 3.
  const auto code = static_cast<std::size_t>(shown);
  return code <= 1 ? 0 : code - 1;
}

state::TimeWindow window_of_tab(std::size_t index) { return static_cast<state::TimeWindow>(index + 1); }

TextTabs time_window(std::shared_ptr<state::AppState> state) {
  const std::size_t selected = window_tab(state->window_of(state->page()));
  return TextTabs::make("time-window", kWindowLabels, selected, [state](std::size_t i) {
    // The window is one for the whole window: every page follows. The state
    // writes the window state file only when it holds another window.
    state->set_window(window_of_tab(i));
  });
}

TextTabs map_window(std::shared_ptr<state::AppState> state) {
  // Live has its own tab here, so the code is the tab index, without the shift by one.
  const auto selected = static_cast<std::size_t>(state->map_window());
  return TextTabs::make("map-window", kMapWindowLabels, selected,
                        [state](std::size_t i) { state->set_map_window(static_cast<state::TimeWindow>(i)); });
}

TextTabs rules_tab(std::shared_ptr<state::AppState> state) {
  constexpr std::array labels{"Defaults"sv, "Custom Rules"sv};
  return TextTabs::make("rules-tab", labels, state->rules_tab(),
                        [state](std::size_t i) { state->set_rules_tab(static_cast<std::uint8_t>(i)); });
}

TextTabs rule_action(std::optional<std::uint8_t> filter, TextTabs::OnChange on_change) {
  constexpr std::array labels{"All"sv, "Allow"sv, "Ask"sv, "Block"sv};
  std::size_t selected = 0;
  // Tabs are not in code order: ask (2) is tab 2, while deny (1) and any other code land on tab 3,
  // Block.
  if (filter) selected = *filter == 0 ? 1 : *filter == 2 ? 2 : 3;
  return TextTabs::make("rule-action", labels, selected, std::move(on_change));
}

TextTabs appearance(std::uint8_t value, TextTabs::OnChange on_change) {
  constexpr std::array labels{"System"sv, "Light"sv, "Dark"sv};
  return TextTabs::make("appearance", labels, value == 1 || value == 2 ? value : 0, std::move(on_change));
}

TextTabs timeline_window(std::optional<state::TimeWindow> preset, TextTabs::OnChange on_change) {
  // Index 5, one past the last tab, stays for no preset and for Live, which has no tab here; 24h,
  // code 3, gives tab 2.
  std::size_t selected = kWindowLabels.size();
  if (preset && *preset != state::TimeWindow::Live) selected = static_cast<std::size_t>(*preset) - 1;
  return TextTabs::make("timeline-window", kWindowLabels, selected, std::move(on_change));
}

}  // namespace Sorvanel::components::text_tabs
