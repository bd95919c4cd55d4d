// Rows of text tabs that pick one value out of a short fixed list: the
// strip's labels, the highlighted index and what a click changes. A strip is
// built afresh from the state it shows whenever its page draws, and keeps
// no state of its own. On the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state/time_window.h"

namespace Sorvanel::state {
class AppState;
}

namespace Sorvanel::components::text_tabs {

struct TextTabs {
  using OnChange = std::function<void(std::size_t index)>;

  // The element id, with a number for strips that come one per section.
  std::string_view id;
  std::optional<std::uint64_t> number;
  std::vector<std::shared_ptr<const std::string>> labels;
  // Past the last tab when no tab is highlighted.
  std::size_t selected = 0;
  std::shared_ptr<const OnChange> on_change;

  static TextTabs make(std::string_view id, std::span<const std::string_view> labels, std::size_t selected,
                       OnChange on_change);

  bool highlighted(std::size_t index) const { return index == selected; }
  // A click on tab `index`, the highlighted one too; nothing for an index
  // past the last tab.
  void choose(std::size_t index) const;
};

// The strips of the window's own state.
// "time-window" over the main window: 15m .. 30d; Live shows as 15m.
TextTabs time_window(std::shared_ptr<state::AppState> state);
// "map-window": Live .. 30d.
TextTabs map_window(std::shared_ptr<state::AppState> state);
// "rules-tab": Defaults, Custom Rules.
TextTabs rules_tab(std::shared_ptr<state::AppState> state);

// The strips of views that own what they change; each gets the view's value
// and its setter.
// "rule-action": All, Allow, Ask, Block over the action filter (0 allow,
// 1 deny, 2 ask; none for all).
TextTabs rule_action(std::optional<std::uint8_t> filter, TextTabs::OnChange on_change);
// "appearance": System, Light, Dark over the appearance setting.
TextTabs appearance(std::uint8_t appearance, TextTabs::OnChange on_change);
// "timeline-window": 15m .. 30d over the timeline's preset; none for a range
// set by a gesture highlights no tab.
TextTabs timeline_window(std::optional<state::TimeWindow> preset, TextTabs::OnChange on_change);

// The highlighted tab of the time-window strips.
std::size_t window_tab(state::TimeWindow shown);
// The window a time-window tab stands for: "15m" code 1 .. "30d" code 5.
state::TimeWindow window_of_tab(std::size_t index);

}  // namespace Sorvanel::components::text_tabs
