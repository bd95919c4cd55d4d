/*
 * Filters and orders destination groups as lists of positions into the caller's span, which must
 * stay the same from filtering through sorting to the motion keys. `filtered_rows` passes that
 * chain to `refresh_rows` as callbacks. `row_matches` and `matching_rows` both go through
 * `group_matches`, which admits Internet destinations only. First and last times come from a
 * separate map keyed by place, and program names from the identities in the context; either may be
 * absent.
 */
#include "ui/views/destinations.h"

#include <algorithm>
#include <cmath>

#include "ui/components/list_rows.h"
#include "ui/format/format.h"
#include "ui/views/apps.h"

namespace Sorvanel::views::destinations {

namespace {

using sorvanel_core::report::Scope;

// `header_id` indexes this by the value of `SortKey` and `key_of_header` casts the index back, so
// the entries must keep the enum's order.
constexpr std::array<std::string_view, 6> kHeaderIds = {"by-name",   "by-apps",  "by-download",
                                                        "by-upload", "by-first", "by-last"};

// No value means the place has no record. The "new" filter then drops it, and the time sort
// receives it as a row without a time.
std::optional<std::int64_t> first_of(const SeenMap& seen, const Place& place) {
  const auto found = seen.find(place);
  if (found == seen.end()) return std::nullopt;
  return found->second.first_seen.ms;
}

std::optional<std::int64_t> last_of(const SeenMap& seen, const Place& place) {
  const auto found = seen.find(place);
  if (found == seen.end()) return std::nullopt;
  return found->second.last_seen.ms;
}

}  // namespace

std::string_view header_id(SortKey key) { return kHeaderIds.at(static_cast<std::size_t>(key)); }

std::optional<SortKey> key_of_header(std::string_view id) {
  for (std::size_t i = 0; i < kHeaderIds.size(); ++i) {
    if (kHeaderIds[i] == id) return static_cast<SortKey>(i);
  }
  return std::nullopt;
}

bool natural_ascending(SortKey key) { return key == SortKey::Name; }

std::string name_key(const Place& place) { return fold(format::place_label(place)); }

bool clickable(const Place& place) { return place.kind == Place::Kind::Domain || place.kind == Place::Kind::Address; }

// The leading character encodes the kind, so a domain and a host with the same text keep different
// keys. Kinds outside the switch's named cases get that character alone, so all places of one such
// kind share a key.
std::string motion_key(const Place& place) {
  std::string key(1, static_cast<char>('0' + static_cast<int>(place.kind)));
  switch (place.kind) {
    case Place::Kind::Domain:
    case Place::Kind::Host:
      // Names are one destination in any ASCII letter case.
      for (char c : place.text) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      break;
    case Place::Kind::Address:
      key += place.addr.to_string();
      break;
    default:
      break;
  }
  return key;
}

namespace {

// Whether a program's name holds the search, each program asked once a
// refresh however many destinations it reached.
using NameMatches = std::unordered_map<const sorvanel_core::query::AppIdentity*, bool>;

// `names` remembers answers for one search text and one identity map. It must not be reused after
// either changes, since its keys are pointers into that map.
bool group_matches(const DestinationGroup& group, std::string_view search, const Filters& filters,
                   const Context& context, NameMatches& names) {
  if (group.scope != Scope::Internet) return false;
  // An empty map stands in for a missing one, so the lookups below need no null checks.
  static const load::Identities kNone;
  const load::Identities& identities = context.identities != nullptr ? *context.identities : kNone;
  // Programs are consulted only when the destination's own label does not match; a hit on any one
  // of them is enough.
  if (!search.empty() && !contains_folded(format::place_label(group.place), search)) {
    const bool by_app = std::any_of(group.apps.begin(), group.apps.end(), [&](const auto& share) {
      const auto found = identities.find(share.app);
      if (found == identities.end()) return false;
      // The entry goes in as false and is computed only when it was just added. A program that
      // reached 50 destinations thus has its name compared at most once per pass.
      const auto [known, added] = names.try_emplace(&found->second, false);
      if (added) known->second = contains_folded(apps::display_name(found->second), search);
      return known->second;
    });
    if (!by_app) return false;
  }
  if (filters.new_only) {
    const std::optional<std::int64_t> first =
        context.seen != nullptr ? first_of(*context.seen, group.place) : std::nullopt;
    // A place with no first time is refused, as is every place when the context has no seen map.
    // An age of exactly `kNewForMs` is already too old.
    if (!first || context.now - *first >= kNewForMs) return false;
  }
  // A group stays if even one of its programs is not an Apple system one, and an unknown program
  // counts as such. The check for empty `apps` matters because `all_of` is true for an empty list,
  // which would hide groups with no programs.
  if (filters.hide_apple_only && !group.apps.empty() && !identities.empty()) {
    const bool apple_only = std::all_of(group.apps.begin(), group.apps.end(), [&](const auto& share) {
      const auto found = identities.find(share.app);
      return found != identities.end() && found->second.is_apple_system();
    });
    if (apple_only) return false;
  }
  if (filters.missing_domain && group.place.kind != Place::Kind::Address) return false;
  return true;
}

}  // namespace

bool row_matches(const DestinationGroup& group, std::string_view search, const Filters& filters,
                 const Context& context) {
  NameMatches names;
  return group_matches(group, search, filters, context, names);
}

std::vector<std::size_t> matching_rows(std::span<const DestinationGroup> groups, std::string_view search,
                                       const Filters& filters, const Context& context) {
  std::vector<std::size_t> kept;
  kept.reserve(groups.size());
  // Shared by the whole loop, whereas `row_matches` starts with an empty one on each call.
  NameMatches names;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (group_matches(groups[i], search, filters, context, names)) kept.push_back(i);
  }
  return kept;
}

// Positions must index `groups`. Each case produces the natural order, names from A and figures
// from the largest, before the direction is applied at the end.
std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const DestinationGroup> groups,
                                   const SeenMap& seen, const SortState& sort) {
  if (positions.size() < 2) return positions;
  const auto bigger = [](std::uint64_t a, std::uint64_t b) { return a > b; };
  switch (static_cast<SortKey>(sort.sort_key)) {
    case SortKey::Name:
      sort_by_computed_key<std::string>(
          positions, [&](std::size_t p) { return name_key(groups[p].place); },
          [](const std::string& a, const std::string& b) { return a < b; });
      break;
    case SortKey::Apps:
      // Groups with equally many programs keep their incoming order, because the sort is stable.
      std::stable_sort(positions.begin(), positions.end(),
                       [&](std::size_t a, std::size_t b) { return groups[a].apps.size() > groups[b].apps.size(); });
      break;
    case SortKey::Download:
      sort_by_computed_key<std::uint64_t>(positions, [&](std::size_t p) { return groups[p].bytes_in(); }, bigger);
      break;
    case SortKey::Upload:
      sort_by_computed_key<std::uint64_t>(positions, [&](std::size_t p) { return groups[p].bytes_out(); }, bigger);
      break;
    case SortKey::First:
      sort_by_time(positions, [&](std::size_t p) { return first_of(seen, groups[p].place); });
      break;
    case SortKey::Last:
      sort_by_time(positions, [&](std::size_t p) { return last_of(seen, groups[p].place); });
      break;
  }
  apply_direction(positions, sort);
  return positions;
}

std::vector<std::string> motion_keys(std::span<const std::size_t> order, std::span<const DestinationGroup> groups) {
  return first_motion_keys(order, [&](std::size_t p) { return motion_key(groups[p].place); });
}

// Uses the same scope test that opens `group_matches`, so it equals the number of rows listed when
// there is no search and no filter is on.
std::size_t internet_count(std::span<const DestinationGroup> groups) {
  return static_cast<std::size_t>(
      std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.scope == Scope::Internet; }));
}

std::vector<components::columns::Placed> columns(float available) {
  static const std::vector<components::columns::Column> kColumnsOfTable = {
      {32, 32, 0, 0}, {150, 150, 0, 0}, {68, 148, 0.15f, 0}, {76, 76, 0, 0},
      {76, 76, 0, 0}, {96, 96, 0, 2},   {88, 88, 0, 1},      {80, 400, 0.85f, 3},
  };
  return components::columns::layout(kColumnsOfTable, available);
}

std::size_t icon_count(const components::columns::Placed& apps) {
  if (!apps.shown) return 2;
  // A width of 108 gives 80 / 20 = 4 icons; 60 gives 1 and is raised to 2. Clamping before the
  // cast also keeps a negative value from reaching the unsigned conversion.
  const float fit = std::floor((apps.width - 28) / 20);
  return static_cast<std::size_t>(std::clamp(fit, 2.0f, 6.0f));
}

bool DestinationsView::filtered_rows(std::uint64_t stamp, std::span<const DestinationGroup> groups,
                                     const Context& context) {
  // Used for sorting when the context has no seen map: every place then lacks a time, but the list
  // can still be ordered. It is static, so the reference stays valid.
  static const SeenMap kNone;
  return refresh_rows(
      stamp, context.reduce_motion,
      [&] {
        // The total paired with the order counts Internet groups, not all groups, because the
        // others can never be listed and would inflate it.
        return std::pair(sort_rows(matching_rows(groups, query(), filters(), context), groups,
                                   context.seen != nullptr ? *context.seen : kNone, sort()),
                         internet_count(groups));
      },
      [&](std::span<const std::size_t> order) { return motion_keys(order, groups); });
}

}  // namespace Sorvanel::views::destinations
