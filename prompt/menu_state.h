// The card's two pop-up menus, scope and duration, as state: which one is
// open and where, its entries with their check marks, the highlighted entry,
// and what the pointer and the keyboard do to it. The card's QML only draws
// what this holds and reports the pointer and the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prompt/protocol.h"

namespace sorvanel_prompt::view {

// The view's actions that the menus' entries dispatch.
enum class MenuAction { Destination, AnyDestination, Once, Today, Always };

enum class MenuKind { Scope, Duration };

struct MenuEntry {
  std::string text;
  bool checked = false;
  MenuAction action = MenuAction::Always;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The entries of a menu for the choices in force: "This site" and the
// any-site label for the scope, "One time", "Today" and "Always" for the
// duration, the chosen one checked.
std::vector<MenuEntry> menu_entries(MenuKind kind, protocol::Scope scope, protocol::Duration duration,
                                    std::uint32_t similar);

// The menu's look, in points.
inline constexpr double kMenuWidth = 148;
inline constexpr double kMenuPadding = 5;  // above the first entry and below the last
inline constexpr double kMenuEntryHeight = 24;
inline constexpr double kMenuRadius = 9;
// Kept free between the menu and the card's edges, so that it stays clear
// of the card's rim, its round corners and the flame around it.
inline constexpr double kMenuEdge = 10;

// A rectangle in the window's points.
struct MenuBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const MenuBox&, const MenuBox&) = default;
};

// Where a menu of `entries` opened at the point (x, y) sits: its top-left
// corner at the point, moved left and up as far as it takes to keep the
// menu inside `card` (the card's frame in the window, which also takes the
// window's clicks), clear of its edges.
MenuBox menu_box(double x, double y, std::size_t entries, const MenuBox& card);

// The entry at the point (x, y) of the window, or -1 for none.
int entry_at(const MenuBox& box, std::size_t entries, double x, double y);

enum class MenuKey { Up, Down, Return, Escape };

class MenuState {
 public:
  // Opens the menu `kind` with `entries` in `box`, nothing highlighted; an
  // open menu is replaced.
  void open(MenuKind kind, std::vector<MenuEntry> entries, const MenuBox& box);
  void close();
  // New texts and check marks for the open menu; the highlight stays.
  void update(std::vector<MenuEntry> entries);

  bool is_open() const { return kind_.has_value(); }
  std::optional<MenuKind> kind() const { return kind_; }
  const std::vector<MenuEntry>& entries() const { return entries_; }
  const MenuBox& box() const { return box_; }
  // The highlighted entry, or -1 for none.
  int highlighted() const { return highlighted_; }

  // The pointer rests on entry `index`; -1 (or any index out of range) when
  // it is on none.
  void hover(int index);
  // Chooses entry `index`: the menu closes and gives the entry's action.
  // Nothing happens for an index out of range or a closed menu.
  std::optional<MenuAction> choose(int index);
  // A key while the menu is open. Down and Up move the highlight one entry
  // and stop at the ends; from no highlight Down takes the first entry and
  // Up the last. Return chooses the highlighted entry, or closes the menu
  // when none is. Escape closes the menu. The result is the action chosen.
  // A closed menu ignores every key.
  std::optional<MenuAction> key(MenuKey key);

 private:
  std::optional<MenuKind> kind_;
  std::vector<MenuEntry> entries_;
  MenuBox box_;
  int highlighted_ = -1;
};

}  // namespace sorvanel_prompt::view
