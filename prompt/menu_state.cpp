/*
 * Holds an open menu as plain data, with kind_ alone deciding whether it is open. Entries are
 * built for the choices in force, placed by menu_box(), and found again under the pointer by
 * entry_at(), whose index feeds hover() and choose(). The keyboard moves the same highlight and
 * ends in the same choose().
 */
#include "prompt/menu_state.h"

#include <algorithm>
#include <cmath>

#include "prompt/card_text.h"

namespace sorvanel_prompt::view {

std::vector<MenuEntry> menu_entries(MenuKind kind, protocol::Scope scope, protocol::Duration duration,
                                    std::uint32_t similar) {
  using protocol::Duration;
  using protocol::Scope;
  if (kind == MenuKind::Scope) {
    return {{"This site", scope == Scope::Destination, MenuAction::Destination},
            {any_site_label(similar), scope == Scope::App, MenuAction::AnyDestination}};
  }
  return {{std::string(duration_label(Duration::Once)), duration == Duration::Once, MenuAction::Once},
          {std::string(duration_label(Duration::Today)), duration == Duration::Today, MenuAction::Today},
          {std::string(duration_label(Duration::Always)), duration == Duration::Always, MenuAction::Always}};
}

// With a card at x 0 and 300 wide, a menu asked for at x 250 moves to 300 - 10 - 148 = 142. Three
// entries make it 2 * 5 + 3 * 24 = 82 high.
MenuBox menu_box(double x, double y, std::size_t entries, const MenuBox& card) {
  MenuBox box{.x = x,
              .y = y,
              .width = kMenuWidth,
              .height = 2 * kMenuPadding + static_cast<double>(entries) * kMenuEntryHeight};
  // Moved back inside the card; a card too small for the menu keeps its
  // top-left edge margin.
  box.x = std::max(card.x + kMenuEdge, std::min(box.x, card.x + card.width - kMenuEdge - box.width));
  box.y = std::max(card.y + kMenuEdge, std::min(box.y, card.y + card.height - kMenuEdge - box.height));
  return box;
}

int entry_at(const MenuBox& box, std::size_t entries, double x, double y) {
  if (x < box.x || x >= box.x + box.width) return -1;
  const double offset = y - box.y - kMenuPadding;
  // Tested before the cast, since converting a negative double to an unsigned type is undefined.
  if (offset < 0) return -1;
  const auto index = static_cast<std::size_t>(std::floor(offset / kMenuEntryHeight));
  // In a box at y 100, the point y 130 gives offset 25 and so entry 1. The padding below the last
  // entry gives an index equal to `entries`, hence -1.
  return index < entries ? static_cast<int>(index) : -1;
}

void MenuState::open(MenuKind kind, std::vector<MenuEntry> entries, const MenuBox& box) {
  kind_ = kind;
  entries_ = std::move(entries);
  box_ = box;
  highlighted_ = -1;
}

void MenuState::close() {
  kind_.reset();
  entries_.clear();
  highlighted_ = -1;
}

void MenuState::update(std::vector<MenuEntry> entries) {
  if (!is_open()) return;
  entries_ = std::move(entries);
  // The highlight is kept by index, not by action, and is dropped only when the new list is too
  // short for it.
  if (highlighted_ >= static_cast<int>(entries_.size())) highlighted_ = -1;
}

void MenuState::hover(int index) {
  if (!is_open()) return;
  highlighted_ = index >= 0 && index < static_cast<int>(entries_.size()) ? index : -1;
}

std::optional<MenuAction> MenuState::choose(int index) {
  if (!is_open() || index < 0 || index >= static_cast<int>(entries_.size())) return std::nullopt;
  // Copied out first, because close() clears entries_.
  const MenuAction action = entries_[static_cast<std::size_t>(index)].action;
  close();
  return action;
}

std::optional<MenuAction> MenuState::key(MenuKey key) {
  if (!is_open()) return std::nullopt;
  // This is -1 for an empty list, which Down and Up must refuse before they clamp to it.
  const int last = static_cast<int>(entries_.size()) - 1;
  switch (key) {
    case MenuKey::Down:
      if (last < 0) return std::nullopt;
      highlighted_ = highlighted_ < 0 ? 0 : std::min(highlighted_ + 1, last);
      return std::nullopt;
    case MenuKey::Up:
      if (last < 0) return std::nullopt;
      highlighted_ = highlighted_ < 0 ? last : std::max(highlighted_ - 1, 0);
      return std::nullopt;
    case MenuKey::Return:
      if (highlighted_ < 0) {
        close();
        return std::nullopt;
      }
      return choose(highlighted_);
    case MenuKey::Escape:
      close();
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sorvanel_prompt::view
