/*
 * Runs several jobs at once through fan_out and checks which thread each uses and how failures
 * come back, then checks the peak that series_peak finds across a report's traffic lists. Each
 * fan_out job yields its own std::expected, so one failure leaves the other results usable.
 */
#include "ui/load/fan_out.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ui/load/page_data.h"

namespace Sorvanel::load {
namespace {

using sorvanel_core::sqlite::Error;
using Result = std::expected<std::thread::id, Error>;

TEST(FanOut, TwoThreadsAndTheCaller) {
  const auto caller = std::this_thread::get_id();
  auto job = []() -> Result { return std::this_thread::get_id(); };
  auto [one, two, three] = fan_out(job, job, job);
  // Must stop the test here: dereferencing an expected that holds an error is undefined.
  ASSERT_TRUE(one && two && three);
  EXPECT_NE(*one, caller);
  EXPECT_NE(*two, caller);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(*three, caller);
}

TEST(FanOut, AThrowingJobIsAnErrorAndTheOthersStillRun) {
  auto fails = []() -> std::expected<int, Error> { throw std::runtime_error("boom"); };
  auto works = []() -> std::expected<int, Error> { return 2; };
  auto query_error = []() -> std::expected<std::string, Error> {
    return std::unexpected(Error::from_code(5, "database is locked"));
  };
  auto [one, two, three] = fan_out(fails, works, query_error);
  ASSERT_FALSE(one);
  // The exception is caught on its way out and becomes a fixed message; its own text, "boom", is
  // not carried over. A returned error, as in the third job, keeps its code.
  EXPECT_EQ(one.error().message, "query thread panicked");
  EXPECT_EQ(two, 2);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().code, 5);
}

TEST(SeriesPeak, LargestValueOfEveryList) {
  using sorvanel_core::report::AppReport;
  using sorvanel_core::report::DestinationGroup;
  EXPECT_EQ(series_peak(AppReport{}, {}).peak, 0u);
  AppReport report;
  auto a = DestinationGroup::make(sorvanel_core::report::Place::domain("a.com"), {}, 3);
  a.bytes_in_by_bucket = {1, 9, 2};
  a.bytes_out_by_bucket = {4, 0, 3};
  auto b = DestinationGroup::make(sorvanel_core::report::Place::dns(), {}, 3);
  b.bytes_out_by_bucket = {0, 0, 12};
  report.groups = {a, b};
  // The peak is a single value, not a total: the last bucket's lists add up to 2 + 3 + 12 = 17,
  // yet the answer is 12.
  EXPECT_EQ(series_peak(report, {}).peak, 12u);
  report.groups.pop_back();
  EXPECT_EQ(series_peak(report, {}).peak, 9u);
}

}  // namespace
}  // namespace Sorvanel::load
