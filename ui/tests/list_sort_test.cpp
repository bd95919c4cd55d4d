// The sort state shared by the lists: the header-click rule, the arrow, the
// reversal for the other direction, text folding and the count labels.
#include "ui/views/list_sort.h"

#include <gtest/gtest.h>

namespace Sorvanel::views {
namespace {

TEST(ListSort, AHeaderClickFlipsTheSortColumnAndStartsAnotherInItsNaturalOrder) {
  // Keys as the applications list numbers them: 0 name (natural ascending),
  // 2 download, 3 upload; 2 in the rules list stands for its action column.
  const struct {
    const char* what;
    SortState before;
    std::uint8_t key;
    bool natural;
    // The three values are the key, descending and natural_ascending. A click on the current key
    // flips only the middle one. Another key takes its own natural direction, so from {0, 1, 1} a
    // click on key 1 with natural false gives {1, 1, 0}: the earlier reversal is not carried over.
    SortState after;
  } cases[] = {
      {"download again shows the smallest first", {2, 1, 0}, 2, false, {2, 0, 0}},
      {"and again the largest", {2, 0, 0}, 2, false, {2, 1, 0}},
      {"name starts ascending", {2, 1, 0}, 0, true, {0, 0, 1}},
      {"name again descending", {0, 0, 1}, 0, true, {0, 1, 1}},
      {"from a reversed name, destinations start largest first", {0, 1, 1}, 1, false, {1, 1, 0}},
      {"from a reversed download, upload starts largest first", {2, 0, 0}, 3, false, {3, 1, 0}},
      {"and download starts over largest first", {3, 1, 0}, 2, false, {2, 1, 0}},
      {"an action column starts descending", {0, 0, 1}, 2, false, {2, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(click_sort_header(c.before, c.key, c.natural), c.after) << c.what;
}

TEST(ListSort, OnlyTheSortColumnShowsAnArrow) {
  // Key 3, ascending. arrow_of answers 0 for ascending, 1 for descending and 2 for a column that
  // is not the sort column.
  const SortState state{3, 0, 0};
  EXPECT_EQ(arrow_of(state, 3), 0);
  EXPECT_EQ(arrow_of({3, 1, 0}, 3), 1);
  for (int other : {0, 1, 2, 4, 5}) EXPECT_EQ(arrow_of(state, static_cast<std::uint8_t>(other)), 2) << other;
}

TEST(ListSort, TheWholeListIsReversedWhenTheDirectionOpposesTheNaturalOrder) {
  const struct {
    SortState state;
    // The rows turn round when both flags are equal, as in {2, 0, 0} and {0, 1, 1}. {4, 1, 3} is
    // in no numeric order, so a sort in place of a reversal would give 1, 3, 4 and fail.
    std::vector<std::size_t> in;
    std::vector<std::size_t> out;
  } cases[] = {
      {{2, 1, 0}, {4, 1, 3}, {4, 1, 3}},  // descending key, descending shown
      {{2, 0, 0}, {4, 1, 3}, {3, 1, 4}},
      {{0, 0, 1}, {4, 1, 3}, {4, 1, 3}},  // ascending key, ascending shown
      {{0, 1, 1}, {4, 1, 3}, {3, 1, 4}},
      {{2, 0, 0}, {7}, {7}},
      {{2, 0, 0}, {}, {}},
  };
  for (const auto& c : cases) {
    // apply_direction changes its argument in place and the cases are const, so each case works on
    // a copy.
    std::vector<std::size_t> rows = c.in;
    apply_direction(rows, c.state);
    EXPECT_EQ(rows, c.out) << int(c.state.descending) << int(c.state.natural_ascending);
  }
}

TEST(ListSort, TextsFoldToLowerCaseInFullUnicode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Mail", "mail"},
      {"MAIL.example.COM", "mail.example.com"},
      {"\xC3\x84rger \xC3\x96L", "\xC3\xA4rger \xC3\xB6l"},  // Ärger ÖL
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},              // ΣΑ
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;

  const struct {
    const char* candidate;
    // Each search text is already in lower case; only the candidates carry capitals, so these rows
    // cover the folding of the candidate. An empty search matches.
    const char* search;
    bool found;
  } contains[] = {
      {"Mail", "mail", true},
      {"/Applications/MAIL.app", "mail", true},
      {"Mai", "mail", false},
      {"anything", "", true},
      {"\xC3\x84rger", "\xC3\xA4r", true},
      {"Safari", "mail", false},
  };
  for (const auto& c : contains) EXPECT_EQ(contains_folded(c.candidate, c.search), c.found) << c.candidate;
}

TEST(ListSort, CountLabels) {
  const struct {
    // Without data the label is empty, whatever narrowed says. With data, a narrowed list gives
    // both counts and no noun; otherwise the total picks the noun, singular for exactly 1, so 0
    // takes the plural.
    bool has_data;
    bool narrowed;
    std::size_t matching;
    std::size_t total;
    const char* label;
  } cases[] = {
      {false, false, 0, 0, ""},
      {false, true, 0, 0, ""},
      {true, false, 1, 1, "1 destination"},
      {true, false, 40, 40, "40 destinations"},
      {true, false, 0, 0, "0 destinations"},
      {true, true, 3, 40, "3 of 40"},
      {true, true, 0, 1, "0 of 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_label(c.has_data, c.narrowed, c.matching, c.total, "destination", "destinations"), c.label);
  }
}

}  // namespace
}  // namespace Sorvanel::views
