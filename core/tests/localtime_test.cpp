#include "core/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace sorvanel_core::local_time {
namespace {

using event::Timestamp;

constexpr std::int64_t kHour = 3'600'000;

// Runs each test under a fixed time zone: Central European time with its
// daylight saving rule (last Sunday of March 02:00 to last Sunday of
// October 03:00), spelled out so that no zone database is needed.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override { use("CET-1CEST,M3.5.0,M10.5.0/3"); }
  void TearDown() override {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void use(const char* zone) {
    if (!saved_) {
      if (const char* tz = std::getenv("TZ")) old_ = tz;
      saved_ = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  bool saved_ = false;
  std::optional<std::string> old_;
};

// 2025-03-05 09:05:07 CET.
constexpr Timestamp kMarch5{1'741'161'907'000};

TEST_F(LocalTime, Labels) {
  EXPECT_EQ(time_of_day(kMarch5), "09:05");
  EXPECT_EQ(exact(kMarch5), "5 Mar 2025 09:05:07");
  EXPECT_EQ(exact(Timestamp{kMarch5.ms + 999}), "5 Mar 2025 09:05:07");
  EXPECT_EQ(utc_offset_ms(kMarch5), kHour);
  EXPECT_EQ(utc_offset_ms(Timestamp{1'748'728'800'000}), 2 * kHour);  // 1 Jun, summer time
}

TEST_F(LocalTime, ClockAndDateAddWhatDiffersFromNow) {
  const Timestamp later_today{kMarch5.ms + 5 * kHour};
  const Timestamp next_day{kMarch5.ms + 24 * kHour};
  const Timestamp next_year{kMarch5.ms + 366LL * 24 * kHour};
  EXPECT_EQ(clock(kMarch5, later_today), "09:05");
  EXPECT_EQ(clock(kMarch5, next_day), "5 Mar 09:05");
  EXPECT_EQ(clock(kMarch5, next_year), "5 Mar 2025 09:05");
  EXPECT_EQ(date(kMarch5, next_day), "5 Mar");
  EXPECT_EQ(date(kMarch5, next_year), "5 Mar 2025");

  // 31 December 2024 23:30, asked about on 1 January 2025 00:10.
  const Timestamp new_years_eve{1'735'684'200'000};
  const Timestamp new_year{new_years_eve.ms + 40 * 60'000};
  EXPECT_EQ(date(new_years_eve, new_year), "31 Dec 2024");
  EXPECT_EQ(clock(new_years_eve, new_year), "31 Dec 2024 23:30");
}

TEST_F(LocalTime, NegativeMillisecondsBelongToTheSecondBefore) {
  use("UTC0");
  EXPECT_EQ(exact(Timestamp{-1}), "31 Dec 1969 23:59:59");
  EXPECT_EQ(exact(Timestamp{-1000}), "31 Dec 1969 23:59:59");
  EXPECT_EQ(exact(Timestamp{-1001}), "31 Dec 1969 23:59:58");
  EXPECT_EQ(exact(Timestamp{0}), "1 Jan 1970 00:00:00");
}

TEST_F(LocalTime, NextMidnight) {
  struct Case {
    const char* what;
    std::int64_t t;
    std::int64_t want;
  };
  const Case cases[] = {
      // 2024-12-31 23:59:59.999 CET rolls into the next year.
      {"last millisecond of the year", 1'735'685'999'999, 1'735'686'000'000},
      // Midnight itself gives the following one.
      {"at midnight", 1'735'686'000'000, 1'735'686'000'000 + 24 * kHour},
      // 29 March 2025 noon: the next midnight is still winter time.
      {"day before summer time", 1'743'246'000'000, 1'743'289'200'000},
      // 30 March 2025 noon: that day has 23 hours.
      {"summer time starts", 1'743'328'800'000, 1'743'372'000'000},
      // 26 October 2025 noon: that day has 25 hours.
      {"summer time ends", 1'761'476'400'000, 1'761'519'600'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_midnight(Timestamp{c.t}).ms, c.want) << c.what;
    EXPECT_EQ(time_of_day(next_midnight(Timestamp{c.t})), "00:00") << c.what;
  }
  // The day on which summer time starts is 23 hours long, the one on which
  // it ends 25.
  const Timestamp march30{1'743'289'200'000};
  EXPECT_EQ(next_midnight(march30).ms - march30.ms, 23 * kHour);
  const Timestamp october26{1'761'429'600'000};
  EXPECT_EQ(next_midnight(october26).ms - october26.ms, 25 * kHour);
}

}  // namespace
}  // namespace sorvanel_core::local_time
