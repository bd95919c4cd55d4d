// What the searchable lists share: the sort state a column header click
// changes, the whole-list reversal for the other direction, the stable
// sorts over (key, position) pairs, and the folding of texts for search
// and name keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorvanel::views {

// The shown-row limit of a list, and its step.
inline constexpr std::size_t kRowStep = 50;
// A program or destination first seen less than this before the last
// refresh is new.
inline constexpr std::int64_t kNewForMs = 86'400'000;

// A list's order: its sort key, the arrow of the sort column (1 "↓",
// 0 "↑") and whether the key's natural order counts as ascending.
struct SortState {
  std::uint8_t sort_key = 0;
  std::uint8_t descending = 1;
  std::uint8_t natural_ascending = 0;

  friend bool operator==(const SortState&, const SortState&) = default;
};

// A click on the header of `key`, whose natural order counts as ascending
// when `natural`: the sort column flips its direction; another column
// becomes the sort column in its natural order.
SortState click_sort_header(SortState state, std::uint8_t key, bool natural);

// The header's arrow: the direction for the sort column, 2 (none) for the
// others.
std::uint8_t arrow_of(const SortState& state, std::uint8_t key);

// Reverses the sorted positions, ties included, when the direction asked
// for is the opposite of the key's natural order.
void apply_direction(std::vector<std::size_t>& positions, const SortState& state);

// The text lower-cased with the full Unicode mapping (ASCII text directly).
std::string fold(std::string_view text);
// Whether the lower-cased `candidate` contains `search` (already folded);
// an empty search is in every text.
bool contains_folded(std::string_view candidate, std::string_view search);

// Sorts positions by a key computed once per row, equal keys in data order.
// `before(a, b)` is the key's natural order.
template <typename Key, typename KeyOf, typename Before>
void sort_by_computed_key(std::vector<std::size_t>& positions, KeyOf key_of, Before before) {
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(positions.size());
  for (std::size_t p : positions) keyed.emplace_back(key_of(p), p);
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (before(a.first, b.first)) return true;
    if (before(b.first, a.first)) return false;
    return a.second < b.second;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
}

// Later times first, rows without a time after all dated ones; equal keys
// in data order. Each row's time is read once.
template <typename TimeOf>
void sort_by_time(std::vector<std::size_t>& positions, TimeOf time_of) {
  sort_by_computed_key<std::optional<std::int64_t>>(positions, time_of,
                                                    [](const std::optional<std::int64_t>& a,
                                                       const std::optional<std::int64_t>& b) {
                                                      if (!a || !b) return a.has_value() && !b.has_value();
                                                      return *a > *b;
                                                    });
}

// The count label of a list: "{total} {word}" without search and filters,
// else "{matching} of {total}"; empty before the first data.
std::string count_label(bool has_data, bool narrowed, std::size_t matching, std::size_t total,
                        std::string_view one, std::string_view many);

}  // namespace Sorvanel::views
