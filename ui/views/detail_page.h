// What the detail pages (the Overview, one program, one destination) show,
// decided in plain C++: the permissions callout, the top programs, the
// destination sections and their rows, the programs of a destination, the
// icons, the info rows and when the cached orders must be made again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/event.h"
#include "core/query/identities.h"
#include "core/query/report.h"
#include "core/report/place.h"
#include "ui/components/row_motion.h"
#include "ui/load/page_load.h"
#include "ui/setup/service_state.h"
#include "ui/state/time_window.h"
#include "ui/theme/theme.h"
#include "ui/views/connections.h"
#include "ui/views/detail_orders.h"
#include "ui/views/rate_bars.h"

namespace Sorvanel::views::detail_page {

using sorvanel_core::event::Timestamp;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::query::Seen;
using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Place;
using sorvanel_core::report::Scope;
using system::extension::ServiceState;

// The callout: 0 the extension is not on, 1 the agent is not working, 2 a
// permission is needed; none when all is well or nothing is known yet.
std::optional<std::uint8_t> callout_kind(const std::optional<ServiceState>& extension,
                                         const std::optional<ServiceState>& agent);

struct CalloutText {
  std::string_view title;
  std::string_view message;
  // Amber for a missing permission, red when something is not running.
  bool amber = false;
};
CalloutText callout_text(std::uint8_t kind);

// ---- Orders ---------------------------------------------------------------

// What the cached orders were made for.
struct SortedFor {
  std::uint64_t stamp = 0;
  destination_sort::DetailOrder app_order = 0;
  state::TimeWindow window = state::TimeWindow::Hour;
  destination_sort::DetailOrder destination_order = 255;

  friend bool operator==(const SortedFor&, const SortedFor&) = default;
};

// The page's lists in their current orders, with their motion records.
struct Orders {
  std::optional<SortedFor> sorted_for;
  std::vector<std::size_t> apps;
  components::table::RowMotion app_motion;
  std::array<std::vector<std::size_t>, sorvanel_core::report::kScopeCount> destinations;
  // Each also holds where its rows stood, to tell what moved at the next sort.
  std::array<components::table::RowMotion, sorvanel_core::report::kScopeCount> destination_motion;
};

// Makes the orders again when the data, a window or an order changed since
// the last time; rows animate only when the window stayed the same, and
// never with `reduce_motion`. True when it sorted.
bool update_orders(Orders& orders, const SortedFor& now, const sorvanel_core::report::AppReport& report,
                   std::span<const load::AppTrafficRow> apps, bool reduce_motion = false);

// What one visit of a detail page keeps while its history entry lives:
// the orders with their motion, how many rows each destination section
// shows (none: the first five), how far the page was scrolled, and the
// rate bars of a program's or destination's page.
struct Visit {
  Orders orders;
  std::array<std::optional<std::size_t>, sorvanel_core::report::kScopeCount> shown_rows{};
  double scroll = 0;
  rate_bars::RateBarsState rate_bars;
};

// ---- Top apps ------------------------------------------------------------

inline constexpr std::size_t kTopApps = 5;

struct TopApps {
  // Positions in the data's app list.
  std::vector<std::size_t> rows;
  // The largest single bucket of the taken rows, either way.
  std::uint64_t scale = 0;
};
// The first five programs of the order that the identities know.
TopApps top_apps(std::span<const std::size_t> order, std::span<const load::AppTrafficRow> apps,
                 const load::Identities& identities);

// "1 destination", "3 destinations".
std::string destinations_tooltip(std::uint64_t count);

// The window's tab, "15m" (0) to "30d" (4); Live shows "15m".
int window_tab(state::TimeWindow window);

// ---- Destination sections ------------------------------------------------

inline constexpr std::size_t kFirstRows = 5;
inline constexpr std::size_t kMoreRows = 10;

std::string_view section_title(Scope scope);

struct SectionView {
  std::size_t rows = 0;            // shown
  std::optional<std::size_t> more;  // "Show {} more"
  bool less = false;               // "Show less"
  bool sort_tabs = false;
};
SectionView section_view(std::size_t total, std::optional<std::size_t> shown);
// The shown count after "more".
std::size_t shown_after_more(std::size_t total, std::optional<std::size_t> shown);

// First seen less than a day before now, on the internet only.
bool is_new(Scope scope, const std::optional<Seen>& seen, Timestamp now);

// Only internet domains and addresses open a page of their own.
bool is_link(Scope scope, const Place& place);

theme::Hsla scope_colour(Scope scope, bool dark);
theme::Hsla device_colour(sorvanel_core::device_kind::DeviceKind kind, bool dark);

// A destination's icon: a device badge, a website tile (picture or
// letter), a symbol badge, or the letter tile "?".
struct DestinationIcon {
  enum class Look : std::uint8_t { Symbol, Tile };
  Look look = Look::Tile;
  int symbol = 0;
  int variant = 0;
  // True: drawn in the text's muted colour, else in `colour`.
  bool muted = true;
  theme::Hsla colour;
  // The tile's name and the domain whose website icon it shows.
  std::string name;
  std::string icon_domain;
};
DestinationIcon destination_icon(const DestinationGroup& group, bool dark);

// The programs that used a destination, one entry per team and signing
// identifier (else per group), unknown programs left out.
struct AppNames {
  std::vector<const AppIdentity*> chips;
  // The display names of those past the maximum.
  std::vector<std::string> rest;
};
std::optional<AppNames> app_names(std::span<const sorvanel_core::report::AppShare> apps,
                                  const load::Identities& identities, std::size_t maximum);
// The display name, and the path on a second line for a program without
// a team identifier.
std::string chip_tooltip(const AppIdentity& identity);
std::string display_name(const AppIdentity& identity);

// ---- Program and destination pages ---------------------------------------

// The path line: the bundle (or executable) with "~", at most 64 characters.
std::string path_text(std::string_view path, std::optional<std::string_view> home);
inline constexpr std::size_t kPathChars = 64;

bool is_unsigned(const AppIdentity& identity);
connections::Stat signed_by(const AppIdentity& identity);

std::vector<connections::Stat> program_info(const sorvanel_core::report::AppReport& report,
                                            const std::optional<Seen>& seen, const AppIdentity& identity,
                                            Timestamp now);

// The page's group: the first internet group of the place.
const DestinationGroup* page_group(const sorvanel_core::report::AppReport& report, const Place& place);

std::vector<connections::Stat> destination_info(const DestinationGroup& group, const std::optional<Seen>& seen,
                                                Timestamp now);

}  // namespace Sorvanel::views::detail_page
