/*
 * Holds the untemplated helpers of the lists. A header click yields a new SortState, rows are
 * sorted in the key's natural order, and apply_direction then turns the result round if needed.
 * Searching relies on the search text being folded beforehand, since contains_folded folds only
 * the candidate.
 */
#include "ui/views/list_sort.h"

#include <QString>

namespace Sorvanel::views {

SortState click_sort_header(SortState state, std::uint8_t key, bool natural) {
  if (key == state.sort_key) {
    state.descending = static_cast<std::uint8_t>(1 - state.descending);
    return state;
  }
  state.sort_key = key;
  state.natural_ascending = natural ? 1 : 0;
  state.descending = natural ? 0 : 1;
  return state;
}

std::uint8_t arrow_of(const SortState& state, std::uint8_t key) { return key == state.sort_key ? state.descending : 2; }

void apply_direction(std::vector<std::size_t>& positions, const SortState& state) {
  // The two flags differ in natural order: a naturally ascending key starts with natural_ascending
  // 1 and descending 0. A second click makes both 1, and the equality asks for the reversal.
  if (state.descending == state.natural_ascending && positions.size() >= 2) {
    std::reverse(positions.begin(), positions.end());
  }
}

std::string fold(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

bool contains_folded(std::string_view candidate, std::string_view search) {
  if (search.empty()) return true;
  const bool ascii =
      std::all_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Lower-casing beyond ASCII can change the byte length, so a folded copy is searched instead of
  // comparing byte by byte.
  if (!ascii) return fold(candidate).find(search) != std::string::npos;
  // ASCII text folds letter by letter, in place.
  const auto found = std::search(candidate.begin(), candidate.end(), search.begin(), search.end(), [](char c, char s) {
    // Only the candidate's letter is folded; a capital in the search would match nothing here.
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == s;
  });
  return found != candidate.end();
}

std::string count_label(bool has_data, bool narrowed, std::size_t matching, std::size_t total, std::string_view one,
                        std::string_view many) {
  if (!has_data) return {};
  if (!narrowed) return std::to_string(total) + " " + std::string(total == 1 ? one : many);
  return std::to_string(matching) + " of " + std::to_string(total);
}

}  // namespace Sorvanel::views
