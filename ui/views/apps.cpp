/*
 * Works on positions into the caller's rows rather than on copies of them: filtering yields
 * indexes in data order, sorting rearranges those indexes, and the motion keys are read through
 * them. An index therefore has meaning only with the span it was made from. `filtered_rows` joins
 * the steps, handing `refresh_rows` one callback that builds the order with the total and another
 * that derives the keys. Identities come from a separate map looked up by traffic group, and a row
 * without one is not listed.
 */
#include "ui/views/apps.h"

#include <algorithm>
#include <cmath>

#include "core/event.h"
#include "core/icons/paths.h"
#include "ui/components/list_rows.h"

namespace Sorvanel::views::apps {

namespace {

using sorvanel_core::query::AppIdentity;

// Indexed by the numeric value of `SortKey`, and `key_of_header` casts an index back to a key, so
// the entries must stay in the enum's order.
constexpr std::array<std::string_view, 6> kHeaderIds = {"by-name",  "by-destinations", "by-download",
                                                        "by-upload", "by-first",        "by-last"};

// The pointer refers into the map, so it is good only while `identities` keeps that entry. Null
// means the row's group has no known identity.
const AppIdentity* identity_of(const load::AppRow& row, const load::Identities& identities) {
  const auto found = identities.find(row.row.traffic.group);
  return found == identities.end() ? nullptr : &found->second;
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

std::string display_name(const AppIdentity& identity) {
  return sorvanel_core::event::AppKey{identity.team_id, identity.signing_id, identity.path}.display_name();
}

std::string name_key(const AppIdentity& identity) { return fold(display_name(identity)); }

// A 32-bit FNV-1a hash picks one of 360 hues, so a name keeps its hue from one launch to the next,
// and `dark` changes only saturation and lightness. The multiplication is meant to wrap modulo
// 2^32. The cast to unsigned char keeps bytes above 127 from being sign-extended where char is
// signed, which would alter the upper bits of the hash.
theme::Hsla app_colour(std::string_view name, bool dark) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  const float hue = static_cast<float>(h % 360) / 360.0f;
  return dark ? theme::Hsla{hue, 0.62f, 0.64f, 1} : theme::Hsla{hue, 0.66f, 0.49f, 1};
}

bool is_unsigned(const AppIdentity& identity) { return !identity.team_id && !identity.apple; }

std::string name_tooltip(const AppIdentity& identity) {
  std::string name = display_name(identity);
  if (is_unsigned(identity) && identity.path) name += "\n" + *identity.path;
  return name;
}

namespace {

// Takes the identity already looked up, so `row_matches` and `filtered_rows` share one set of
// rules. A null identity fails whatever the filters say; after that, every active condition must
// hold.
bool identity_matches(const load::AppRow& row, const AppIdentity* identity, std::string_view search,
                      const Filters& filters, const Context& context) {
  if (identity == nullptr) return false;
  if (!search.empty()) {
    // One hit in the display name, the path or the row's top domains is enough. A destination
    // missing from `top_domains` cannot be found by this search.
    const bool found = contains_folded(display_name(*identity), search) ||
                       (identity->path && contains_folded(*identity->path, search)) ||
                       std::any_of(row.top_domains.begin(), row.top_domains.end(),
                                   [&](const std::string& name) { return contains_folded(name, search); });
    if (!found) return false;
  }
  // A row without a seen record cannot be shown to be new, so it is dropped. An age of exactly
  // `kNewForMs` no longer counts as new.
  if (filters.new_only && (!row.seen || context.now - row.seen->first_seen.ms >= kNewForMs)) return false;
  if (filters.hide_apple && identity->is_apple_system()) return false;
  if (filters.unsigned_only && !is_unsigned(*identity)) return false;
  if (filters.cli_only && sorvanel_core::icons::bundle_path(identity->path.value_or(""))) return false;
  return true;
}

}  // namespace

bool row_matches(const load::AppRow& row, std::string_view search, const Filters& filters, const Context& context) {
  if (context.identities == nullptr) return false;
  return identity_matches(row, identity_of(row, *context.identities), search, filters, context);
}

std::vector<std::size_t> matching_rows(std::span<const load::AppRow> rows, std::string_view search,
                                       const Filters& filters, const Context& context) {
  std::vector<std::size_t> kept;
  kept.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_matches(rows[i], search, filters, context)) kept.push_back(i);
  }
  return kept;
}

// Every position must be a valid index into `rows`, and for the name column into `identities` as
// well. Each case sorts in the column's natural order, names from A and figures from the largest,
// and the chosen direction is applied once at the end.
std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const load::AppRow> rows,
                                   std::span<const AppIdentity* const> identities, const SortState& sort) {
  if (positions.size() < 2) return positions;
  const auto bigger = [](std::uint64_t a, std::uint64_t b) { return a > b; };
  switch (static_cast<SortKey>(sort.sort_key)) {
    case SortKey::Name:
      sort_by_computed_key<std::string>(
          positions,
          [&](std::size_t p) {
            // A row without an identity gets an empty key, which compares before every other name.
            const AppIdentity* identity = identities[p];
            return identity == nullptr ? std::string() : name_key(*identity);
          },
          [](const std::string& a, const std::string& b) { return a < b; });
      break;
    case SortKey::Destinations:
      // The stable sort keeps rows with equal counts in the order they came in, which is data
      // order after filtering.
      std::stable_sort(positions.begin(), positions.end(),
                       [&](std::size_t a, std::size_t b) { return rows[a].row.places > rows[b].row.places; });
      break;
    case SortKey::Download:
      sort_by_computed_key<std::uint64_t>(
          positions, [&](std::size_t p) { return rows[p].row.traffic.bytes_in(); }, bigger);
      break;
    case SortKey::Upload:
      sort_by_computed_key<std::uint64_t>(
          positions, [&](std::size_t p) { return rows[p].row.traffic.bytes_out(); }, bigger);
      break;
    case SortKey::First:
      sort_by_time(positions, [&](std::size_t p) -> std::optional<std::int64_t> {
        // Rows never seen give no time at all instead of a made-up one, leaving their placement to
        // `sort_by_time`.
        if (!rows[p].seen) return std::nullopt;
        return rows[p].seen->first_seen.ms;
      });
      break;
    case SortKey::Last:
      sort_by_time(positions, [&](std::size_t p) -> std::optional<std::int64_t> {
        if (!rows[p].seen) return std::nullopt;
        return rows[p].seen->last_seen.ms;
      });
      break;
  }
  apply_direction(positions, sort);
  return positions;
}

std::vector<std::size_t> sort_rows(std::vector<std::size_t> positions, std::span<const load::AppRow> rows,
                                   const load::Identities& identities, const SortState& sort) {
  // Sized for all rows because it is indexed by row position, not by place in `positions`: for
  // positions 4 and 1 of six rows, only entries 4 and 1 are filled. The other columns never read
  // identities, so the lookups are skipped for them.
  std::vector<const AppIdentity*> found(rows.size(), nullptr);
  if (static_cast<SortKey>(sort.sort_key) == SortKey::Name) {
    for (std::size_t p : positions) found[p] = identity_of(rows[p], identities);
  }
  return sort_rows(std::move(positions), rows, found, sort);
}

std::vector<std::string> motion_keys(std::span<const std::size_t> order, std::span<const load::AppRow> rows) {
  return first_motion_keys(order, [&](std::size_t p) { return rows[p].row.traffic.group.text; });
}

// Download and upload buckets are compared together: peaks of 300 in and 900 out give 900. With no
// rows or no traffic the result is 0, which a caller must not divide by.
std::uint64_t max_bucket_bytes(std::span<const load::AppRow> rows) {
  std::uint64_t peak = 0;
  for (const load::AppRow& row : rows) {
    for (std::uint64_t v : row.row.traffic.bytes_in_by_bucket) peak = std::max(peak, v);
    for (std::uint64_t v : row.row.traffic.bytes_out_by_bucket) peak = std::max(peak, v);
  }
  return peak;
}

std::vector<components::columns::Placed> columns(float available) {
  // The entries follow the order of the `Column` enum, so a column added or moved there has to
  // change here too.
  static const std::vector<components::columns::Column> kColumnsOfTable = {
      {32, 32, 0, 0}, {104, 320, 3, 0}, {96, 148, 1, 1}, {68, 68, 0, 0},
      {68, 68, 0, 0}, {76, 76, 0, 3},   {72, 72, 0, 4},  {64, 400, 3, 2},
  };
  return components::columns::layout(kColumnsOfTable, available);
}

std::size_t icon_count(float destinations_width) {
  // A width of 96 gives 68 / 20 = 3.4, so 3 icons; 40 gives 0 and is raised to 1. The test comes
  // before the cast because converting a negative float to an unsigned type is undefined.
  const float fit = std::floor((destinations_width - 28) / 20);
  return fit < 1 ? 1 : static_cast<std::size_t>(fit);
}

bool AppsView::filtered_rows(std::uint64_t stamp, std::span<const load::AppRow> rows, const Context& context) {
  return refresh_rows(
      stamp, context.reduce_motion,
      [&] {
        // Each row's identity is looked up once, for the filter and the order.
        std::vector<const AppIdentity*> identities(rows.size(), nullptr);
        std::vector<std::size_t> kept;
        kept.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
          // Without an identity map the entries stay null, so `identity_matches` refuses every row
          // and the list is empty.
          if (context.identities != nullptr) identities[i] = identity_of(rows[i], *context.identities);
          if (identity_matches(rows[i], identities[i], query(), filters(), context)) kept.push_back(i);
        }
        // The second value counts all rows before filtering, including those dropped for want of
        // an identity.
        return std::pair(sort_rows(std::move(kept), rows, identities, sort()), rows.size());
      },
      [&](std::span<const std::size_t> order) { return motion_keys(order, rows); });
}

}  // namespace Sorvanel::views::apps
