#include "ui/views/sidebar.h"

namespace Sorvanel::views::sidebar {

namespace {

using Kind = state::Page::Kind;

constexpr theme::Hsla kNone{0, 0, 0, 0};

// The border of the selected entry.
theme::Hsla selected_border(const theme::Theme& theme) {
  return theme.dark ? theme::Hsla{0, 0, 1, 0.10f} : theme::Hsla{0, 0, 0, 0.05f};
}

// The background of an entry that is not the current one (also the fold
// button's): the hover tint, stronger while pressed; the light palette
// uses a share of the selected fill instead.
theme::Hsla inactive_fill(const theme::Theme& theme, bool hovered, bool pressed) {
  if (pressed) return theme.dark ? theme.pressed : theme.frost.at(0.5f);
  if (hovered) return theme.dark ? theme.hover : theme.frost.at(0.3f);
  return kNone;
}

}  // namespace

const std::array<Entry, 7>& entries() {
  static const std::array<Entry, 7> table{{
      {"overview", "Overview", Kind::Overview, std::nullopt},
      {"timeline", "Timeline", Kind::Timeline, 0},
      {"map", "World map", Kind::WorldMap, 1},
      {"apps", "Applications", Kind::Apps, 2},
      {"destinations", "Destinations", Kind::Destinations, 3},
      {"rules", "Firewall", Kind::Firewall, 4},
      {"settings", "Settings", Kind::Settings, 5},
  }};
  return table;
}

std::optional<std::string_view> active_entry(const state::Page& current) {
  for (const Entry& entry : entries()) {
    if (current == state::Page::of(entry.page)) return entry.id;
  }
  return std::nullopt;
}

Look entry_look(const theme::Theme& theme, bool active, bool hovered, bool pressed) {
  if (active) return {theme.frost, selected_border(theme), true};
  return {inactive_fill(theme, hovered, pressed), kNone, false};
}

FoldButtonLook fold_button_look(const theme::Theme& theme, bool hovered, bool pressed) {
  return {hovered ? 1.0f : 0.6f, inactive_fill(theme, hovered, pressed)};
}

std::string_view fold_tooltip(bool collapsed) { return collapsed ? "Show sidebar" : "Hide sidebar"; }

}  // namespace Sorvanel::views::sidebar
