// What the handlers of the window app's elements do to the state they
// update: chart and map hover, the overview strip's grab, the rules view's
// action menu, and the fixed texts of the tooltips they show. Times come from
// the caller, so the rules run on any clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme.h"

namespace Sorvanel::components {

using Instant = std::chrono::steady_clock::time_point;

namespace tooltip_texts {
inline constexpr std::string_view kUnsigned = "Unsigned Application";
inline constexpr std::string_view kConnectionCount = "Connection count";
inline constexpr std::string_view kTimelineLegend =
    "Click an app to show only it in the chart. Cmd-click or Shift-click to add or remove others.";
inline constexpr std::string_view kDeleteRule = "Delete rule";
inline constexpr std::string_view kHideSidebar = "Hide sidebar";
inline constexpr std::string_view kShowSidebar = "Show sidebar";
}  // namespace tooltip_texts

namespace stacked_chart {

// A pointer moving between bars faster than this keeps the hover card.
inline constexpr std::chrono::milliseconds kBarHop{120};
// How long a pan or zoom keeps the following scroll events in its mode.
inline constexpr std::chrono::milliseconds kScrollModeLock{140};

struct Hover {
  std::optional<std::uint64_t> bar;
  std::optional<Instant> start;
  std::optional<Instant> end;
};

// A bar's hover change. Returns true when the delayed show must start; the
// caller notifies in every case.
bool hover_change(Hover& hover, std::uint64_t bar, bool entering, Instant now);

}  // namespace stacked_chart

// A traffic chart's series row entering or leaving: the shared hovered row.
void series_row_hover(std::optional<std::size_t>& hovered, std::size_t row, bool entering);

namespace scrubber {

enum class Mode : std::int64_t { Window = 0, StartHandle = 1, EndHandle = 2 };

struct Grab {
  Mode mode;
  std::int64_t offset;
  std::int64_t time_ms;  // the pointer's time, handed on to the drag
};

// A press on the overview strip at `pointer_x`.
Grab press(double strip_left, double strip_width, double range_start_ms, double range_end_ms,
           std::int64_t selection_start_ms, std::int64_t selection_end_ms, double pointer_x);

}  // namespace scrubber

namespace map_hover {

struct State {
  std::optional<std::string> key;  // the last hovered item; kept after the leave
  bool hovered = false;
  std::optional<Instant> start;
  std::optional<Instant> end;
};

// A label or info card entering or leaving. Returns whether to notify.
bool change(State& state, const std::string& key, bool entering, Instant now);

}  // namespace map_hover

namespace policy_shield {

// Rule actions as stored; 255 stands for the default (no stored rule).
inline constexpr std::uint8_t kAllow = 0;
inline constexpr std::uint8_t kBlock = 1;
inline constexpr std::uint8_t kAsk = 2;
inline constexpr std::uint8_t kDefault = 255;

struct Choice {
  std::string label;
  std::uint8_t action;
  theme::Hsla colour;
  bool selected;
  std::uint8_t mark;  // the Shield symbol's variant
};

theme::Hsla action_colour(std::uint8_t action, bool dark);
// The Shield symbol's inner mark for an action: allow 1, ask 2, block 3.
std::uint8_t mark_of(std::uint8_t action);
// "Allow", "Block" or "Ask".
std::string_view action_word(std::uint8_t action);
// Allow, Ask, Block, the rule's current action selected.
std::vector<Choice> rule_menu(std::uint8_t current, bool dark);
// A target's menu: "Default (…)" for the decision without its own rule,
// then Allow, Ask and Block; the own rule's action (or Default) selected.
std::vector<Choice> page_menu(std::optional<std::uint8_t> own_action, std::uint8_t default_action,
                              const theme::Theme& theme);

// How the shield button looks for a target: with an own rule in the colour
// of the effective action, else grey and labelled "Default".
struct Button {
  std::string label;
  std::string tooltip;
  theme::Hsla colour;
  // 12 % of the action colour behind the labelled button, 16 % behind the
  // compact one; transparent without an own rule.
  theme::Hsla background;
  // The labelled button's outline, transparent with an own rule.
  theme::Hsla border;
  std::uint8_t mark;
};
Button button(bool has_rule, std::uint8_t action, bool compact, const theme::Theme& theme);
// A row of the policy page; `current` is the target's policy or kDefault.
bool page_choice_selected(std::uint8_t row_action, std::optional<std::uint8_t> current);

}  // namespace policy_shield

}  // namespace Sorvanel::components
