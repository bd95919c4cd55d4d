/*
 * Checks how a row of columns is fitted into a given width, as a table of cases run through one
 * parameterised test. Each case gives the columns, the width on offer and the placement expected
 * for each column. The test calls layout once per case and compares the results by index, so the
 * order of the expected entries must follow that of the columns.
 */
#include "ui/components/columns.h"

#include <gtest/gtest.h>

namespace Sorvanel::components::columns {
namespace {

struct Case {
  const char* name;
  // Initialised in the order base width, maximum width, growth weight, hiding priority; higher
  // priorities are hidden first.
  std::vector<Column> columns;
  float available;
  // One entry per column, hidden ones included: these keep their base width with shown false.
  std::vector<Placed> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then print the name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<Case> {};

TEST_P(LayoutTest, WidthsAndShownColumns) {
  const Case& c = GetParam();
  const std::vector<Placed> got = layout(c.columns, c.available);
  // Stops the test here on a mismatch, as the loop indexes both vectors.
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].width, c.expected[i].width, 1e-3) << "column " << i;
    EXPECT_EQ(got[i].shown, c.expected[i].shown) << "column " << i;
  }
}

// In WeightsShareTheSpare, 172 - 12 - 80 leaves 80, split 1:3 into 20 and 60, giving 60 and 100.
// Names become test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Columns, LayoutTest,
    ::testing::Values(
        Case{"Empty", {}, 500, {}},
        // 100 + 12 + 100 exactly: nothing hidden, nothing grows.
        Case{"ExactFit", {{100, 300, 1, 1}, {100, 300, 1, 1}}, 212, {{100, true}, {100, true}}},
        // Hiding one of the priority-2 pair would be enough; both go.
        Case{"EqualPrioritiesGoTogether",
             {{100, 100, 0, 0}, {50, 50, 0, 2}, {50, 50, 0, 2}},
             170,
             {{100, true}, {50, false}, {50, false}}},
        Case{"HighestPriorityFirst",
             {{100, 100, 0, 0}, {50, 50, 0, 1}, {50, 50, 0, 3}},
             170,
             {{100, true}, {50, true}, {50, false}}},
        Case{"SingleColumnNeedsNoGap", {{100, 100, 0, 1}}, 100, {{100, true}}},
        Case{"ZeroWeightAndFullColumnsNeverGrow",
             {{100, 300, 0, 0}, {100, 100, 1, 0}, {100, 400, 1, 0}},
             424,
             {{100, true}, {100, true}, {200, true}}},
        // Spare 212 - 12 - 100 = 100 (weights 1:1): the first would take
        // 50 but may add only 20; the other gets the remaining 80.
        Case{"CappedColumnTakesItsMaximumRestSharedAgain",
             {{50, 70, 1, 0}, {50, 500, 1, 0}},
             212,
             {{70, true}, {130, true}}},
        Case{"AllCappedLeavesSpareUnused",
             {{50, 60, 1, 0}, {50, 60, 3, 0}},
             400,
             {{60, true}, {60, true}}},
        Case{"WeightsShareTheSpare",
             {{40, 1000, 1, 0}, {40, 1000, 3, 0}},
             172,
             {{60, true}, {100, true}}},
        Case{"NarrowWindowKeepsPriorityZeroAtBase",
             {{200, 300, 1, 0}, {150, 200, 1, 0}, {80, 80, 0, 1}},
             100,
             {{200, true}, {150, true}, {80, false}}},
        // Hiding frees room: the shown ones share what is left.
        Case{"SpareAfterHidingIsShared",
             {{100, 400, 1, 0}, {100, 100, 0, 1}},
             150,
             {{150, true}, {100, false}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace Sorvanel::components::columns
