// The sidebar: its entries (the pages the user opens from it, Settings
// pinned below the others), which one is highlighted, and the looks of an
// entry and of the fold button in each state. Pure values on the UI thread;
// the sidebar's QML binds them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "ui/state/page.h"
#include "ui/theme/theme.h"

namespace Sorvanel::views::sidebar {

struct Entry {
  std::string_view id;
  std::string_view label;
  state::Page::Kind page;
  // The page tile it shows (0 timeline .. 5 settings); none for the
  // program's own icon.
  std::optional<int> tile;
};

// In order; the last, Settings, is pinned at the bottom.
const std::array<Entry, 7>& entries();

// The id of the entry whose page is the current one; none on the page of one
// program or one destination.
std::optional<std::string_view> active_entry(const state::Page& current);

struct Look {
  theme::Hsla background;  // transparent for none
  theme::Hsla border;
  bool control_shadow = false;
};
// An entry: the selected fill, border and control shadow while active;
// otherwise a tint while hovered or pressed.
Look entry_look(const theme::Theme& theme, bool active, bool hovered, bool pressed);

struct FoldButtonLook {
  float opacity = 0.6f;
  theme::Hsla background;
};
FoldButtonLook fold_button_look(const theme::Theme& theme, bool hovered, bool pressed);
// "Show sidebar" while folded, "Hide sidebar" otherwise.
std::string_view fold_tooltip(bool collapsed);

}  // namespace Sorvanel::views::sidebar
