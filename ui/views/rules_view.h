// The Firewall page's custom rules: one row per stored rule in force, with
// its labels and search text, the search, action and one-destination
// filters, the three sort orders, the count text and the empty states; and
// the fixed contents of the Defaults tab. Rows are rebuilt only when the
// rule set or the identities change, the order only when its inputs do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/place.h"
#include "core/rules/set.h"
#include "core/rules/types.h"
#include "ui/components/row_motion.h"
#include "ui/load/data_check.h"

namespace Sorvanel::views::rules {

namespace types = sorvanel_core::rules::types;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::report::Place;

inline constexpr std::uint8_t kAllActions = 255;
inline constexpr std::size_t kPageRows = 50;

struct RuleRow {
  types::Rule rule;
  std::optional<AppIdentity> identity;
  std::string app_label;
  std::string dest_label;
  std::optional<std::string> port_label;
  std::string search;
  // A domain or host rule: its registrable domain; a scope rule: "local",
  // "internet" or "discovery"; none for address rules and any destination.
  std::optional<std::string> badge_key;
  std::optional<Place> link;
};

// The rows of the stored rules of `set` in id order (built-in rules left
// out), each with the identity its program match belongs to.
std::vector<RuleRow> build_rows(const sorvanel_core::rules::set::RuleSet& set, const load::Identities& identities,
                                std::optional<std::string_view> home);

enum class Column : std::uint8_t { App = 0, Destination = 1, Action = 2 };

struct Sort {
  Column column = Column::App;
  bool reversed = false;
  friend bool operator==(const Sort&, const Sort&) = default;
};

// The header click: the current column reverses, another one takes its
// natural order.
Sort header_click(Sort sort, Column column);
// "↑" or "↓" for the sort column's header, else empty.
std::string_view arrow(Sort sort, Column column);

struct Filters {
  std::string query;  // lower-cased
  bool one_destination = false;
  std::uint8_t action = kAllActions;
  bool active() const { return !query.empty() || one_destination || action != kAllActions; }
  friend bool operator==(const Filters&, const Filters&) = default;
};

// The indices of the rows that pass `filters`, in display order.
std::vector<std::size_t> filtered_order(const std::vector<RuleRow>& rows, const Filters& filters, Sort sort);

// "{kept} of {all}" while a filter is active, else "{all} rule(s)".
std::string count_text(std::size_t kept, std::size_t all, bool filtered);

struct EmptyState {
  int symbol = 0;
  std::string title;
  std::string message;
  std::optional<std::string> button;
};
// None while rows are shown.
std::optional<EmptyState> empty_state(std::size_t kept, std::size_t all, const Filters& filters);

// The action tabs "All", "Allow", "Ask", "Block" as action filters.
std::uint8_t action_of_tab(int tab);
int tab_of_action(std::uint8_t action);

// The rows and their order for one main window.
class RulesView {
 public:
  // Rebuilds the rows when the rule set's generation or the identities'
  // change count differ from the last build; true when it did.
  bool update_rows(const sorvanel_core::rules::set::RuleSet& set, const load::Identities& identities,
                   std::uint64_t identity_generation, std::optional<std::string_view> home);
  // The display order, recomputed only when rows, filters or sort changed.
  // Every new order moves the row motion on: rows slide to their new places
  // when only the rows or the sort changed, and land at once after a new
  // search or filter, on the first order, or with `reduce_motion`.
  const std::vector<std::size_t>& order(bool reduce_motion = false);
  // Keyed by the stored rule's id, for the first rows of the order.
  const components::table::RowMotion& motion() const { return motion_; }

  const std::vector<RuleRow>& rows() const { return rows_; }
  std::uint64_t rows_version() const { return rows_version_; }
  Filters filters;
  Sort sort;
  std::size_t limit = kPageRows;
  // The filter menu's open state as it last reported it.
  bool menu_open = false;

 private:
  std::vector<RuleRow> rows_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> built_from_;
  std::uint64_t rows_version_ = 0;
  std::optional<std::tuple<std::uint64_t, Filters, Sort>> ordered_for_;
  std::vector<std::size_t> order_;
  components::table::RowMotion motion_;
};

// The Defaults tab.
struct ModeChip {
  sorvanel_core::rules::set::Mode mode;
  const char* label;
  std::uint8_t action;  // for its colour
  std::uint8_t mark;
};
inline constexpr ModeChip kModeChips[] = {
    {sorvanel_core::rules::set::Mode::Allow, "Allow", 0, 1},
    {sorvanel_core::rules::set::Mode::Ask, "Ask", 2, 2},
    {sorvanel_core::rules::set::Mode::Deny, "Block", 1, 3},
};

struct BuiltinRow {
  const char* name;
  const char* title;
  const char* description;
  int symbol;  // the badge's symbol; -1 for the system's logo tile
  float hue, saturation, light, dark;  // the badge colour's lightness by appearance
};
inline constexpr BuiltinRow kBuiltinRows[] = {
    {"system", "System services", "Allow all traffic from Apple's system services.", -1, 0, 0, 0, 0},
    {"browsers", "Web browsers", "Allow all traffic from trusted web browsers.", 2, 0.58f, 0.7f, 0.52f, 0.62f},
    {"dns", "DNS", "Allow apps to look up domain names.", 0, 0.76f, 0.3f, 0.6f, 0.7f},
    {"discovery", "Nearby devices", "Allow apps to find devices on your local network.", 1, 0.92f, 0.62f, 0.56f,
     0.64f},
    {"local", "Local network", "Allow apps to connect to devices on your local network.", 6, 0.42f, 0.5f, 0.52f,
     0.62f},
};

}  // namespace Sorvanel::views::rules
