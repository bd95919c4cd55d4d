/*
 * Splits millisecond time stamps into local calendar fields and builds labels from those fields.
 * The conversion sits in split alone; hour_minute, day_month and day_month_year then format what
 * it returned. Labels that depend on `now` split both times and compare local fields, not elapsed
 * time. next_midnight goes the other way, from changed fields back to a time stamp through mktime.
 */
#include "core/localtime.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace sorvanel_core::local_time {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local calendar fields of t, its milliseconds rounded towards minus
// infinity to whole seconds (-1 ms is the last second of 1969). A time the
// C library cannot split leaves every field at zero.
std::tm split(event::Timestamp t) {
  // Division truncates towards zero, so a negative remainder takes one more off: -1500 ms gives -1
  // - 1 = -2, while -2000 ms has no remainder and stays -2.
  const std::int64_t seconds = t.ms / 1000 - (t.ms % 1000 < 0 ? 1 : 0);
  const auto when = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!localtime_r(&when, &fields)) fields = std::tm{};
  return fields;
}

std::string_view month_name(const std::tm& fields) {
  return kMonths[static_cast<std::size_t>(std::clamp(fields.tm_mon, 0, 11))];
}

std::string hour_minute(const std::tm& f) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", f.tm_hour, f.tm_min);
  return buffer;
}

std::string day_month(const std::tm& f) {
  return std::to_string(f.tm_mday) + " " + std::string(month_name(f));
}

std::string day_month_year(const std::tm& f) {
  // tm_year counts from 1900, so 125 prints as 2025.
  return day_month(f) + " " + std::to_string(static_cast<long long>(f.tm_year) + 1900);
}

}  // namespace

std::string time_of_day(event::Timestamp t) { return hour_minute(split(t)); }

event::Timestamp next_midnight(event::Timestamp t) {
  std::tm f = split(t);
  f.tm_hour = 0;
  f.tm_min = 0;
  f.tm_sec = 0;
  // Day 32 is fine here: mktime normalises the fields, so 31 December becomes 1 January of the
  // next year.
  f.tm_mday += 1;
  // Has mktime work out daylight saving for the new midnight; the flag of t may be wrong there if
  // the clocks change in between.
  f.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&f);
  return event::Timestamp{static_cast<std::int64_t>(midnight) * 1000};
}

std::int64_t utc_offset_ms(event::Timestamp t) {
  return static_cast<std::int64_t>(split(t).tm_gmtoff) * 1000;
}

std::string date(event::Timestamp t, event::Timestamp now) {
  const std::tm f = split(t);
  if (f.tm_year == split(now).tm_year) return day_month(f);
  return day_month_year(f);
}

std::string clock(event::Timestamp t, event::Timestamp now) {
  const std::tm f = split(t);
  const std::tm n = split(now);
  const std::string time = hour_minute(f);
  // The year goes first, so that the same day and month of another year does not pass for today.
  if (f.tm_year != n.tm_year) return day_month_year(f) + " " + time;
  if (f.tm_mon == n.tm_mon && f.tm_mday == n.tm_mday) return time;
  return day_month(f) + " " + time;
}

std::string exact(event::Timestamp t) {
  const std::tm f = split(t);
  char seconds[8];
  std::snprintf(seconds, sizeof seconds, ":%02d", f.tm_sec);
  return day_month_year(f) + " " + hour_minute(f) + seconds;
}

}  // namespace sorvanel_core::local_time
