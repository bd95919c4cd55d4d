/*
 * Decides what the detail pages show and returns it as plain values for the drawing code. The only
 * state changed is the caller's Orders record: update_orders compares it with the current inputs
 * and, when they differ, sorts the program list and the destination list of each scope and
 * refreshes their motion records. The resulting positions index the same data they were sorted
 * from, and top_apps picks its rows from such an order. The other functions work from their
 * arguments alone, turning groups, identities and times into icons, texts, row counts and info
 * rows.
 */
#include "ui/views/detail_page.h"

#include <algorithm>
#include <string>
#include <set>
#include <unordered_set>

#include "core/apple.h"
#include "core/icons/paths.h"
#include "core/localtime.h"
#include "ui/components/monogram.h"
#include "ui/format/format.h"

namespace Sorvanel::views::detail_page {

namespace {

using Kind = ServiceState::Kind;

// A state that is not known yet matches no kind, so it never raises a callout by itself.
bool is_any(const std::optional<ServiceState>& s, std::initializer_list<Kind> kinds) {
  return s && std::find(kinds.begin(), kinds.end(), s->kind) != kinds.end();
}

// The key a program's row is told apart by across loads.
std::string place_key(const Place& place) {
  // The prefix keeps a domain and a host with the same text apart. The remaining kinds carry no
  // text or address in the key, so they share one key per kind.
  switch (place.kind) {
    case Place::Kind::Domain: return "d:" + place.text;
    case Place::Kind::Host: return "h:" + place.text;
    case Place::Kind::Address: return "a:" + place.addr.to_string();
    default: return "k:" + std::to_string(static_cast<int>(place.kind));
  }
}

// The keys of the rows a motion record remembers, the first kMotionRows of
// the order: the rows further down never move, so their keys are not made.
template <typename KeyOf>
std::vector<std::string> motion_keys(std::span<const std::size_t> order, KeyOf key_of) {
  const std::size_t count = std::min(order.size(), components::table::kMotionRows);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i : order.first(count)) keys.push_back(key_of(i));
  return keys;
}

}  // namespace

std::optional<std::uint8_t> callout_kind(const std::optional<ServiceState>& extension,
                                         const std::optional<ServiceState>& agent) {
  const bool extension_down = is_any(extension, {Kind::Stopped, Kind::RestartNeeded, Kind::Failed});
  // A missing permission on either side wins over anything stopped, and the extension wins over
  // the agent: a stopped extension with an agent that is off gives 2, not 0.
  if (is_any(extension, {Kind::Off, Kind::NeedsApproval})) return 2;
  if (is_any(agent, {Kind::Off, Kind::NeedsApproval})) return 2;
  if (extension_down) return 0;
  if (is_any(agent, {Kind::Stopped, Kind::RestartNeeded, Kind::Failed})) return 1;
  return std::nullopt;
}

CalloutText callout_text(std::uint8_t kind) {
  if (kind == 2)
    return {"Sorvanel needs your permission", "Allow the missing permissions to start protecting your traffic.", true};
  if (kind == 1) return {"Sorvanel is not active", "The Sorvanel agent isn't working.", false};
  return {"Sorvanel is not active", "The network extension could not be turned on.", false};
}

bool update_orders(Orders& orders, const SortedFor& now, const sorvanel_core::report::AppReport& report,
                   std::span<const load::AppTrafficRow> apps, bool reduce_motion) {
  if (orders.sorted_for == now) return false;
  // Read before sorted_for is overwritten below, since it needs the previous window. The first
  // sort has no earlier order to move from, so it does not animate.
  const bool animate = !reduce_motion && orders.sorted_for && orders.sorted_for->window == now.window;

  std::vector<app_sort::AppEntry> entries;
  entries.reserve(apps.size());
  for (const auto& row : apps) entries.push_back({&row.traffic, row.places});
  orders.apps = app_sort::sort_apps(now.app_order, entries);
  // Keys follow the new order and name programs by group text rather than position, because
  // positions change with the data while the motion record must recognise the same row again.
  const auto app_keys = motion_keys(orders.apps, [&](std::size_t i) { return apps[i].traffic.group.text; });
  orders.app_motion = components::table::RowMotion::rebuild(orders.app_motion, app_keys, animate);

  // The index doubles as the scope's value, so the Scope enumerators have to run from 0 to
  // kScopeCount - 1 for the lists to land in their own slots.
  for (std::size_t s = 0; s < sorvanel_core::report::kScopeCount; ++s) {
    orders.destinations[s] = destination_sort::sort_groups(now.destination_order, report.groups, static_cast<Scope>(s));
    const auto keys =
        motion_keys(orders.destinations[s], [&](std::size_t i) { return place_key(report.groups[i].place); });
    orders.destination_motion[s] = components::table::RowMotion::rebuild(orders.destination_motion[s], keys, animate);
  }
  // Recorded last, once the lists match it; from here an equal `now` returns early with the orders
  // untouched.
  orders.sorted_for = now;
  return true;
}

TopApps top_apps(std::span<const std::size_t> order, std::span<const load::AppTrafficRow> apps,
                 const load::Identities& identities) {
  TopApps top;
  for (std::size_t i : order) {
    if (top.rows.size() == kTopApps) break;
    // A position beyond the list or a program without an identity is passed over without using up
    // one of the five places, so a later program moves up.
    if (i >= apps.size() || !identities.contains(apps[i].traffic.group)) continue;
    top.rows.push_back(i);
    // The scale is one maximum over both directions and all taken rows, so rows measured against
    // it stay comparable with each other.
    for (auto v : apps[i].traffic.bytes_in_by_bucket) top.scale = std::max(top.scale, v);
    for (auto v : apps[i].traffic.bytes_out_by_bucket) top.scale = std::max(top.scale, v);
  }
  return top;
}

std::string destinations_tooltip(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " destination" : " destinations");
}

// Tabs start one window value later than the enum, so values 0 and 1 both land on tab 0.
int window_tab(state::TimeWindow window) { return std::max(static_cast<int>(window) - 1, 0); }

std::string_view section_title(Scope scope) {
  switch (scope) {
    case Scope::Internet: return "Destinations";
    case Scope::Local: return "Local network";
    case Scope::Discovery: return "Discovery";
  }
  return "Destinations";
}

// With 12 rows and nothing chosen, 5 show, 7 more are offered and the sort tabs appear. With 30
// rows and 15 shown, the offer is capped at 10 and "less" appears. `more` stays empty once all
// rows are shown.
SectionView section_view(std::size_t total, std::optional<std::size_t> shown) {
  const std::size_t limit = shown.value_or(kFirstRows);
  SectionView view;
  view.rows = std::min(total, limit);
  if (limit < total) view.more = std::min(total - view.rows, kMoreRows);
  view.less = view.rows > kFirstRows;
  view.sort_tabs = total > kFirstRows;
  return view;
}

// The old count is cut to the total before adding, so surplus does not pile up: 12 rows go from 5
// to 15, and section_view cuts that back to 12.
std::size_t shown_after_more(std::size_t total, std::optional<std::size_t> shown) {
  return std::min(total, shown.value_or(kFirstRows)) + kMoreRows;
}

bool is_new(Scope scope, const std::optional<Seen>& seen, Timestamp now) {
  // The limit is one millisecond short of 24 hours and is itself included. A first sighting later
  // than `now` gives a negative difference and also counts as new.
  return scope == Scope::Internet && seen && now.ms - seen->first_seen.ms <= 86'399'999;
}

bool is_link(Scope scope, const Place& place) {
  return scope == Scope::Internet && (place.kind == Place::Kind::Domain || place.kind == Place::Kind::Address);
}

theme::Hsla scope_colour(Scope scope, bool dark) {
  const float l = dark ? 0.62f : 0.52f;
  switch (scope) {
    case Scope::Internet: return {0.58f, 0.70f, l, 1};
    case Scope::Local: return {0.42f, 0.50f, l, 1};
    case Scope::Discovery: return {0.76f, 0.30f, l + 0.08f, 1};
  }
  return {0.58f, 0.70f, l, 1};
}

theme::Hsla device_colour(sorvanel_core::device_kind::DeviceKind kind, bool dark) {
  static constexpr std::array<float, 13> kHues = {0.08f, 0.60f, 0.75f, 0.92f, 0.50f, 0.45f, 0.36f,
                                                  0.28f, 0.67f, 0.20f, 0.85f, 0.04f, 0.13f};
  const auto i = static_cast<std::size_t>(kind);
  // Hues are picked by the enumerator's number; a kind past the end of the table gets hue 0
  // instead of reading outside it.
  return {i < kHues.size() ? kHues[i] : 0.0f, 0.62f, dark ? 0.64f : 0.56f, 1};
}

DestinationIcon destination_icon(const DestinationGroup& group, bool dark) {
  DestinationIcon icon;
  // A known device kind decides the icon before the place is looked at. The branches below set
  // only what differs from the defaults, a muted tile.
  if (group.device_kind) {
    icon.look = DestinationIcon::Look::Symbol;
    icon.symbol = 16;
    icon.variant = static_cast<int>(*group.device_kind);
    icon.muted = false;
    icon.colour = device_colour(*group.device_kind, dark);
    return icon;
  }
  icon.colour = scope_colour(group.scope, dark);
  switch (group.place.kind) {
    case Place::Kind::Domain:
    case Place::Kind::Host:
      icon.name = group.place.text;
      icon.icon_domain = sorvanel_core::report::registrable_domain(group.place.text);
      return icon;
    case Place::Kind::Address:
      icon.look = DestinationIcon::Look::Symbol;
      icon.symbol = 2;
      return icon;
    case Place::Kind::Discovery:
    case Place::Kind::Dns:
      icon.look = DestinationIcon::Look::Symbol;
      icon.symbol = group.place.kind == Place::Kind::Dns ? 0 : 1;
      icon.muted = false;
      return icon;
    case Place::Kind::Unknown: break;
  }
  icon.name = "?";
  return icon;
}

std::string display_name(const AppIdentity& identity) {
  return sorvanel_core::event::AppKey{identity.team_id, identity.signing_id, identity.path}.display_name();
}

std::optional<AppNames> app_names(std::span<const sorvanel_core::report::AppShare> apps,
                                  const load::Identities& identities, std::size_t maximum) {
  // No value means there is nothing to list, either because the inputs are empty or because none
  // of the programs is known. The chips point into `identities`, which must outlive the result
  // unchanged.
  if (apps.empty() || identities.empty()) return std::nullopt;
  std::vector<const AppIdentity*> entries;
  std::unordered_set<std::string> keys;
  for (const auto& share : apps) {
    const auto found = identities.find(share.app);
    if (found == identities.end()) continue;
    const AppIdentity& identity = found->second;
    // Programs with the same team and signing identifier merge into one entry, the first one met.
    // Both identifiers are needed for that; otherwise the group tells them apart, and the prefixes
    // keep the two sorts of key from colliding.
    const std::string key = identity.team_id && identity.signing_id
                                ? "t:" + *identity.team_id + "\n" + *identity.signing_id
                                : "g:" + identity.group.text;
    if (keys.insert(key).second) entries.push_back(&identity);
  }
  if (entries.empty()) return std::nullopt;
  AppNames names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With a maximum of 3 and five programs, three become chips and two display names go to the
    // rest.
    if (i < maximum)
      names.chips.push_back(entries[i]);
    else
      names.rest.push_back(display_name(*entries[i]));
  }
  return names;
}

std::string chip_tooltip(const AppIdentity& identity) {
  std::string text = display_name(identity);
  if (!identity.team_id && identity.path) text += "\n" + *identity.path;
  return text;
}

std::string path_text(std::string_view path, std::optional<std::string_view> home) {
  // The label is made before the cut, so the limit counts the characters of the label rather than
  // those of the raw path.
  return format::middle_truncate(format::path_label(path, home), kPathChars);
}

bool is_unsigned(const AppIdentity& identity) { return !identity.team_id && !identity.apple; }

connections::Stat signed_by(const AppIdentity& identity) {
  // Tested before the team, because an Apple program may have no team identifier and would
  // otherwise be shown as unsigned.
  if (identity.apple) {
    const std::string& vendor = sorvanel_core::apple::vendor_name();
    return {vendor, "Verified as " + vendor + "'s own", "Signed by"};
  }
  if (!identity.team_id) return {"Unsigned", "No code signature tells who made it", "Signed by"};
  // The signing identifier is the main text; without one the team identifier stands in and appears
  // in the tooltip as well.
  return {identity.signing_id.value_or(*identity.team_id), "Team " + *identity.team_id, "Signed by"};
}

namespace {

connections::Stat first_seen_stat(std::string_view label, const std::optional<Timestamp>& time, Timestamp now) {
  if (!time) return {"Never", std::nullopt, label};
  return {sorvanel_core::local_time::clock(*time, now), sorvanel_core::local_time::exact(*time), label};
}

connections::Stat last_seen_stat(std::string_view label, const std::optional<Timestamp>& time, Timestamp now) {
  const format::StatTriple t = format::last_seen(std::string(label), time, now);
  return {t.value, t.tooltip, label};
}

}  // namespace

std::vector<connections::Stat> program_info(const sorvanel_core::report::AppReport& report,
                                            const std::optional<Seen>& seen, const AppIdentity& identity,
                                            Timestamp now) {
  std::uint64_t flows = 0;
  std::uint64_t internet = 0;
  for (const auto& g : report.groups) {
    // Connections add up the flows of all scopes, but destinations count internet groups only, so
    // a program that talked solely to the local network can show many connections and 0
    // destinations.
    flows += g.flows();
    if (g.scope == Scope::Internet) ++internet;
  }
  return {
      {std::to_string(flows), std::nullopt, "Connections"},
      {std::to_string(internet), std::nullopt, "Destinations"},
      first_seen_stat("First seen", seen ? std::optional(seen->first_seen) : std::nullopt, now),
      last_seen_stat("Last active", seen ? std::optional(seen->last_seen) : std::nullopt, now),
      signed_by(identity),
  };
}

const DestinationGroup* page_group(const sorvanel_core::report::AppReport& report, const Place& place) {
  for (const auto& g : report.groups) {
    if (g.scope != Scope::Internet || g.place.kind != place.kind) continue;
    switch (place.kind) {
      case Place::Kind::Domain:
      case Place::Kind::Host:
        if (g.place.text == place.text) return &g;
        break;
      case Place::Kind::Address:
        if (g.place.addr == place.addr) return &g;
        break;
      // Kinds without a text or address to compare match on the kind alone, so the first internet
      // group of that kind is taken.
      default: return &g;
    }
  }
  // Null when the report has no such group. A found pointer leads into the report's own list and
  // lasts only as long as that list is unchanged.
  return nullptr;
}

std::vector<connections::Stat> destination_info(const DestinationGroup& group, const std::optional<Seen>& seen,
                                                Timestamp now) {
  return {
      {std::to_string(group.flows()), std::nullopt, "Connections"},
      {std::to_string(group.apps.size()), std::nullopt, "Apps"},
      first_seen_stat("First seen", seen ? std::optional(seen->first_seen) : std::nullopt, now),
      last_seen_stat("Last seen", seen ? std::optional(seen->last_seen) : std::nullopt, now),
  };
}

}  // namespace Sorvanel::views::detail_page
