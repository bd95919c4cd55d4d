/*
 * Holds the decisions behind hover, the strip's grab and the policy menus, apart from any drawing.
 * The hover functions change state owned by the caller and accept a leave only from the item that
 * is current, so a late leave cannot undo a newer enter. The grab and the policy functions just
 * compute a result from their arguments. The menus and the button share one set of colours, words
 * and marks per action.
 */
#include "ui/components/event_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Sorvanel::components {

namespace stacked_chart {

bool hover_change(Hover& hover, std::uint64_t bar, bool entering, Instant now) {
  if (!entering) {
    if (hover.bar == bar) {
      hover.bar.reset();
      hover.end = now;
    }
    return false;
  }
  // A leave at 1000 ms and an enter at 1100 ms count as one hover, so the old start is kept and no
  // new delay begins; at 1120 ms the hover is new.
  const bool hopped = hover.end && now - *hover.end < kBarHop && hover.start;
  if (!hopped) hover.start = now;
  hover.bar = bar;
  return !hopped;
}

}  // namespace stacked_chart

void series_row_hover(std::optional<std::size_t>& hovered, std::size_t row, bool entering) {
  if (entering) {
    hovered = row;
  } else if (hovered == row) {
    hovered.reset();
  }
}

namespace scrubber {

Grab press(double strip_left, double strip_width, double range_start_ms, double range_end_ms,
           std::int64_t selection_start_ms, std::int64_t selection_end_ms, double pointer_x) {
  // At least 1 px and, below, 1 ms, so that neither division nor span degenerates on an empty
  // strip or range.
  const double w = std::max(strip_width, 1.0);
  const double f = std::clamp((pointer_x - strip_left) / w, 0.0, 1.0);
  const double span = std::max(range_end_ms - range_start_ms, 1.0);
  const auto t = static_cast<std::int64_t>(range_start_ms + span * f);
  // The handles react within 9 px, turned into time: on a 900 px strip showing an hour that is 36
  // s.
  const auto tol = static_cast<std::int64_t>(span * (9 / w));
  const std::int64_t to_start = std::llabs(t - selection_start_ms);
  const std::int64_t to_end = std::llabs(t - selection_end_ms);
  // When both handles are in reach the nearer one wins, and the start wins a tie.
  if (to_start <= tol && to_start <= to_end) return {Mode::StartHandle, t - selection_start_ms, t};
  if (to_end <= tol) return {Mode::EndHandle, t - selection_start_ms, t};
  const bool inside = t >= selection_start_ms && t <= selection_end_ms;
  // A press outside the selection takes the window by its middle: for 2000 to 6000 ms the offset
  // is 2000, wherever the press was.
  return {Mode::Window, inside ? t - selection_start_ms : (selection_end_ms - selection_start_ms) / 2, t};
}

}  // namespace scrubber

namespace map_hover {

bool change(State& state, const std::string& key, bool entering, Instant now) {
  if (entering) {
    // Moving straight from one item to another keeps the first start; only the key changes.
    if (!state.hovered) state.start = now;
    state.key = key;
    state.hovered = true;
    return true;
  }
  if (state.key != key) return false;
  state.end = now;
  state.hovered = false;
  return true;
}

}  // namespace map_hover

namespace policy_shield {

theme::Hsla action_colour(std::uint8_t action, bool dark) {
  switch (action) {
    case kAllow:
      return dark ? theme::Hsla{0.38f, 0.55f, 0.62f, 1} : theme::Hsla{0.38f, 0.55f, 0.50f, 1};
    case kBlock:
      return dark ? theme::Hsla{0, 0.72f, 0.64f, 1} : theme::Hsla{0, 0.72f, 0.52f, 1};
    // Ask, the default 255 and any unknown value end here, as they do in mark_of and action_word.
    default:
      return dark ? theme::Hsla{0.11f, 0.85f, 0.66f, 1} : theme::Hsla{0.08f, 0.90f, 0.45f, 1};
  }
}

std::uint8_t mark_of(std::uint8_t action) {
  switch (action) {
    case kAllow:
      return 1;
    case kBlock:
      return 3;
    default:
      return 2;
  }
}

std::string_view action_word(std::uint8_t action) {
  switch (action) {
    case kAllow:
      return "Allow";
    case kBlock:
      return "Block";
    default:
      return "Ask";
  }
}

std::vector<Choice> rule_menu(std::uint8_t current, bool dark) {
  std::vector<Choice> out;
  for (const std::uint8_t action : {kAllow, kAsk, kBlock}) {
    // A current value of kDefault matches none of the three rows, which page_menu relies on to
    // leave only its Default row selected.
    out.push_back(Choice{std::string(action_word(action)), action, action_colour(action, dark), action == current,
                         mark_of(action)});
  }
  return out;
}

std::vector<Choice> page_menu(std::optional<std::uint8_t> own_action, std::uint8_t default_action,
                              const theme::Theme& theme) {
  std::vector<Choice> out{Choice{"Default (" + std::string(action_word(default_action)) + ")", kDefault,
                                 theme.text_muted, !own_action.has_value(), mark_of(default_action)}};
  for (Choice& c : rule_menu(own_action.value_or(kDefault), theme.dark)) out.push_back(std::move(c));
  return out;
}

Button button(bool has_rule, std::uint8_t action, bool compact, const theme::Theme& theme) {
  const theme::Hsla clear{0, 0, 0, 0};
  std::string_view label = "Default";
  // The tooltip and mark follow the effective action even without an own rule: a target blocked by
  // default reads "Default" in grey but has the tooltip "Blocks all traffic".
  std::string_view tooltip = "Asks before connecting";
  if (action == kAllow) tooltip = "Allows all traffic";
  if (action == kBlock) tooltip = "Blocks all traffic";
  if (has_rule) label = action == kAllow ? "Allowed" : action == kBlock ? "Blocked" : "Asks first";
  const theme::Hsla colour = has_rule ? action_colour(action, theme.dark) : theme.text_muted;
  theme::Hsla background = clear;
  if (has_rule) {
    background = colour;
    background.a = compact ? 0.16f : 0.12f;
  }
  return Button{std::string(label), std::string(tooltip), colour, background, has_rule ? clear : theme.control_border,
                mark_of(action)};
}

bool page_choice_selected(std::uint8_t row_action, std::optional<std::uint8_t> current) {
  // No policy counts as kDefault, so the Default row is the one selected then.
  return row_action == current.value_or(kDefault);
}

}  // namespace policy_shield

}  // namespace Sorvanel::components
