#include "ui/views/destinations.h"

#include <algorithm>
#include <cmath>

#include "ui/components/list_rows.h"
#include "ui/format/format.h"
#include "ui/views/apps.h"

namespace Sorvanel::views::destinations {

namespace {

using sorvanel_core::report::Scope;

constexpr std::array<std::string_view, 6> kHeaderIds = {"by-name",   "by-apps",  "by-download",
                                                        "by-upload", "by-first", "by-last"};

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

bool group_matches(const DestinationGroup& group, std::string_view search, const Filters& filters,
                   const Context& context, NameMatches& names) {
  if (group.scope != Scope::Internet) return false;
  static const load::Identities kNone;
  const load::Identities& identities = context.identities != nullptr ? *context.identities : kNone;
  if (!search.empty() && !contains_folded(format::place_label(group.place), search)) {
    const bool by_app = std::any_of(group.apps.begin(), group.apps.end(), [&](const auto& share) {
      const auto found = identities.find(share.app);
      if (found == identities.end()) return false;
      const auto [known, added] = names.try_emplace(&found->second, false);
      if (added) known->second = contains_folded(apps::display_name(found->second), search);
      return known->second;
    });
    if (!by_app) return false;
  }
  if (filters.new_only) {
    const std::optional<std::int64_t> first =
        context.seen != nullptr ? first_of(*context.seen, group.place) : std::nullopt;
    if (!first || context.now - *first >= kNewForMs) return false;
  }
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
  NameMatches names;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (group_matches(groups[i], search, filters, context, names)) kept.push_back(i);
  }
  return kept;
}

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
  const std::size_t count = std::min(order.size(), components::table::kMotionRows);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back(motion_key(groups[order[i]].place));
  return keys;
}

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
  const float fit = std::floor((apps.width - 28) / 20);
  return static_cast<std::size_t>(std::clamp(fit, 2.0f, 6.0f));
}

bool DestinationsView::filtered_rows(std::uint64_t stamp, std::span<const DestinationGroup> groups,
                                     const Context& context) {
  CacheKey key{stamp, query_, sort_, filters_};
  if (cache_ && cache_->key == key) return false;
  RowCache next;
  static const SeenMap kNone;
  next.rows = sort_rows(matching_rows(groups, query_, filters_, context), groups,
                        context.seen != nullptr ? *context.seen : kNone, sort_);
  next.total = internet_count(groups);
  const bool animate = !context.reduce_motion && cache_ && cache_->key.search == key.search &&
                       cache_->key.filters == key.filters;
  const std::vector<std::string> keys = motion_keys(next.rows, groups);
  next.motion = components::table::RowMotion::rebuild(cache_ ? cache_->motion : components::table::RowMotion{},
                                                      keys, animate);
  next.key = std::move(key);
  cache_ = std::move(next);
  return true;
}

void DestinationsView::set_search(std::string_view text) {
  if (text == search_) return;
  search_ = std::string(text);
  // Trimmed as the Applications list does: spaces alone do not filter.
  query_ = components::list_rows::search_query(search_);
  limit_ = kRowStep;
}

void DestinationsView::click_sort_header(SortKey key) {
  sort_ = views::click_sort_header(sort_, static_cast<std::uint8_t>(key), natural_ascending(key));
}

void DestinationsView::set_only_new(std::uint8_t choice) {
  filters_.new_only = choice == 1;
  limit_ = kRowStep;
}

void DestinationsView::on_filter_menu(std::uint8_t event, std::size_t value) {
  switch (event) {
    case 0:
      menu_open_ = value != 0;
      limit_ = kRowStep;
      break;
    case 1:
      toggle_filter(value);
      break;
    case 2:
      clear_menu_filters();
      break;
    default:
      break;
  }
}

void DestinationsView::toggle_filter(std::size_t index) {
  if (index == 0) filters_.hide_apple_only = !filters_.hide_apple_only;
  if (index == 1) filters_.missing_domain = !filters_.missing_domain;
  limit_ = kRowStep;
}

void DestinationsView::clear_menu_filters() {
  filters_.hide_apple_only = false;
  filters_.missing_domain = false;
  limit_ = kRowStep;
}

void DestinationsView::clear_search_and_filters() {
  set_search("");
  filters_ = Filters{};
  limit_ = kRowStep;
}

std::array<std::pair<std::string_view, bool>, 2> DestinationsView::filter_items() const {
  return {{{"Hide Apple-only destinations", filters_.hide_apple_only}, {"Missing domain name", filters_.missing_domain}}};
}

std::size_t DestinationsView::filter_count() const {
  return (filters_.hide_apple_only ? 1u : 0u) + (filters_.missing_domain ? 1u : 0u);
}

std::string DestinationsView::count_label(bool has_data) const {
  const bool narrowed = !query_.empty() || filters_.any();
  return views::count_label(has_data, narrowed, cache_ ? cache_->rows.size() : 0, cache_ ? cache_->total : 0,
                            "destination", "destinations");
}

std::size_t DestinationsView::shown_rows() const { return cache_ ? std::min(cache_->rows.size(), limit_) : 0; }

std::size_t DestinationsView::hidden_rows() const { return cache_ ? cache_->rows.size() - shown_rows() : 0; }

}  // namespace Sorvanel::views::destinations
