/*
 * Checks the texts and numbers the window shows: first the formatters for sizes, ages, ports,
 * paths and matches, then the tick labels of a time axis, the ranges behind each time window and
 * the scale of the rate bars. The tests hand fixed inputs to the functions and compare exact
 * results, so "now" is passed in as a number and not read from a clock. Where a result depends on
 * local time, a zone is pinned before the first call. Tests share only constants, but the
 * comma-locale test changes the locale and environment of the whole process and has to put both
 * back.
 */
#include "ui/format/format.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/localtime.h"
#include "ui/state/time_window.h"
#include "ui/tests/zone.h"
#include "ui/views/rate_bars.h"

namespace Sorvanel::format {
namespace {

using sorvanel_core::net::IpAddr;
using sorvanel_core::report::Place;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::Cidr;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::rules::types::DestScope;
using sorvanel_core::rules::types::PortRange;
using sorvanel_core::rules::types::Protocol;
using testing::kCentralEurope;
using testing::PinnedZone;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
// This is 24 elapsed hours, not a calendar day: on the days when summer time starts or ends, local
// midnights lie 23 or 25 hours apart, which the tick tests below rely on.
constexpr std::int64_t kDay = 86'400'000;

TEST(Format, ByteAndRateNumbers) {
  // Sizes and rates share the unit but not the decimals: a size drops its decimal from 10 of a
  // unit on, a rate only from 100 on. So 15'500 reads 16 KB as a size and 15.5 KB as a rate.
  struct Case {
    std::uint64_t count;
    const char* bytes_number;
    const char* rate_number;
    const char* unit;
  };
  // The rows sit on both sides of each switch. Unit and decimals follow from the value before
  // rounding: 9'999 is 9.999 KB, still below 10, and prints as 10.0, while 999'500 stays in KB and
  // prints as 1000 instead of moving up to 1.0 MB. The last row shows that TB goes on past 1000.
  const Case cases[] = {
      {0, "0", "0", "B"},
      {999, "999", "999", "B"},
      {1'000, "1.0", "1.0", "KB"},
      {9'999, "10.0", "10.0", "KB"},
      {10'000, "10", "10.0", "KB"},
      {15'500, "16", "15.5", "KB"},
      {99'999, "100", "100.0", "KB"},
      {100'000, "100", "100", "KB"},
      {999'500, "1000", "1000", "KB"},
      {999'999, "1000", "1000", "KB"},
      {1'000'000, "1.0", "1.0", "MB"},
      {123'456'789, "123", "123", "MB"},
      {1'500'000'000'000'000, "1500", "1500", "TB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(byte_parts(c.count), (ByteText{c.bytes_number, c.unit}));
    EXPECT_EQ(rate_parts(c.count), (ByteText{c.rate_number, c.unit}));
  }
  EXPECT_EQ(bytes(15'500), "16 KB");
  EXPECT_EQ(bytes(999), "999 B");
}

// A comma locale, as a German desktop sets it for the whole process, leaves
// the numbers with a point beside their English units.
TEST(Format, NumbersKeepTheirPointInACommaLocale) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvanel-locale-XXXXXX").string();
  // mkdtemp fills in the X characters within the pattern's own buffer and returns a pointer into
  // it, so the string must outlive every use of the folder name.
  const char* folder = ::mkdtemp(pattern.data());
  ASSERT_NE(folder, nullptr);
  const std::string made = std::string(folder) + "/de_DE.UTF-8";
  const std::string command = "localedef -i de_DE -f UTF-8 " + made + " >/dev/null 2>&1";
  const bool built = std::system(command.c_str()) == 0;
  ::setenv("LOCPATH", folder, 1);
  // Copied into a string because a later setlocale call may overwrite the text this one points to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // When the locale was not built, setlocale is not called at all, and a failed call leaves the
  // locale as it was. The skip below therefore has only LOCPATH to undo.
  const bool comma = built && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Removed ahead of the branch so that the skipped run cleans up too. A locale that has been
  // loaded stays in force without its files, as the probe then confirms.
  std::filesystem::remove_all(folder);
  if (!comma) {
    ::unsetenv("LOCPATH");
    GTEST_SKIP() << "no de_DE.UTF-8 locale could be made (localedef and the locales package are needed)";
  }
  char probe[16];
  // Without this probe the checks after it could pass simply because the locale still used a
  // point.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is in force
  EXPECT_EQ(bytes(1'500), "1.5 KB");
  EXPECT_EQ(rate_parts(15'500), (ByteText{"15.5", "KB"}));
  // 2.25 is exact in binary, so the tie goes to the even digit and gives 2.2, not 2.3.
  EXPECT_EQ(byte_parts(2'250'000), (ByteText{"2.2", "MB"}));
  std::setlocale(LC_ALL, before.c_str());
  ::unsetenv("LOCPATH");
}

TEST(Format, Ages) {
  // The first number is the age in milliseconds. Ages round down to whole units, so one
  // millisecond short of an hour is still 59 min, and a negative age, a time 5 seconds ahead of
  // now, counts as just now.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5'000, "just now"},  {59'999, "just now"},    {60'000, "1 min ago"}, {3'599'999, "59 min ago"},
      {3'600'000, "1 h ago"}, {86'399'999, "23 h ago"}, {172'800'000, "2 d ago"},
  };
  const std::int64_t now = 1'765'700'123'456;
  for (const auto& [d, text] : cases) EXPECT_EQ(age(now, now - d), text) << d;
}

TEST(Format, LastSeen) {
  const PinnedZone zone("UTC0");
  const Timestamp now{1'741'161'907'000 + 2 * kHour};  // 2025-03-05 10:05:07 UTC
  EXPECT_EQ(last_seen("Last seen", Timestamp{1'741'161'907'000}, now),
            (StatTriple{"Last seen", "2 h ago", "5 Mar 2025 08:05:07"}));
  // A missing time gives "Never" and no third text, where a known time gives its age and the full
  // local date.
  EXPECT_EQ(last_seen("First seen", std::nullopt, now), (StatTriple{"First seen", "Never", std::nullopt}));
}

TEST(Format, PortLabels) {
  struct Case {
    std::optional<PortRange> ports;
    std::optional<Protocol> protocol;
    std::optional<std::string> label;
  };
  // A range whose two ends are equal reads as a single port. Without a protocol the word "port"
  // comes first and takes the capital; without ports the protocol stands alone, by number if it
  // has no name here. With neither there is no label at all, which is different from an empty one.
  const Case cases[] = {
      {PortRange{443, 443}, Protocol::tcp(), "TCP port 443"},
      {PortRange{5000, 5010}, Protocol::udp(), "UDP ports 5000\u20135010"},
      {PortRange{443, 443}, std::nullopt, "Port 443"},
      {PortRange{80, 80}, std::nullopt, "Port 80"},
      {PortRange{5000, 5010}, std::nullopt, "Ports 5000\u20135010"},
      {std::nullopt, Protocol{47}, "Protocol 47"},
      {std::nullopt, Protocol::tcp(), "TCP"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(port_label(c.ports, c.protocol), c.label);
}

TEST(Format, PathLabels) {
  const std::optional<std::string_view> home = "/Users/me";
  EXPECT_EQ(path_label("/Users/me/bin/tool", home), "~/bin/tool");
  EXPECT_EQ(path_label("/Users/me", home), "~");
  // The home folder is matched by whole path components: "/Users/me2" starts with the same
  // characters but is another folder and stays unshortened.
  EXPECT_EQ(path_label("/Users/me2/x", home), "/Users/me2/x");
  EXPECT_EQ(path_label("/Applications/Mail.app/Contents/MacOS/Mail", home), "/Applications/Mail.app");
  // Both shortenings apply to one path: it is cut after the ".app" folder, and the home folder
  // becomes "~".
  EXPECT_EQ(path_label("/Users/me/Apps/Tool.app/Contents/MacOS/Tool", home), "~/Apps/Tool.app");
  EXPECT_EQ(path_label("/Users/me/bin/tool", std::nullopt), "/Users/me/bin/tool");
}

TEST(Format, MiddleTruncation) {
  std::string ascii;
  for (int i = 0; i < 70; ++i) ascii += static_cast<char>('a' + i % 26);
  const std::string cut = middle_truncate(ascii, 64);
  // The ellipsis counts towards the limit: 25 characters, the ellipsis and 38 characters make 64.
  // The tail gets the larger share, which keeps the end of a path or name readable.
  EXPECT_EQ(cut, ascii.substr(0, 25) + "\u2026" + ascii.substr(70 - 38));

  // Seventy two-byte letters are cut at the same characters.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\u00e6";
  std::string expected;
  for (int i = 0; i < 25; ++i) expected += "\u00e6";
  expected += "\u2026";
  for (int i = 0; i < 38; ++i) expected += "\u00e6";
  EXPECT_EQ(middle_truncate(wide, 64), expected);

  // Two characters are left beside the ellipsis and both go to the tail, so the head is empty.
  // With a limit of 6, five are left and split into 2 and 3.
  EXPECT_EQ(middle_truncate("abcdef", 3), "\u2026ef");
  EXPECT_EQ(middle_truncate("abcdefghij", 6), "ab\u2026hij");
  // Limits of 2 and 0 switch the cutting off: the text comes back whole, longer than the limit.
  EXPECT_EQ(middle_truncate("abcdef", 2), "abcdef");
  EXPECT_EQ(middle_truncate("abcdef", 0), "abcdef");
  EXPECT_EQ(middle_truncate("abcdef", 6), "abcdef");
  // The limit counts characters, not bytes: this text has 140 bytes but exactly 70 characters, so
  // it is not cut.
  EXPECT_EQ(middle_truncate(wide, 70), wide);
}

TEST(Format, DestinationLabels) {
  EXPECT_EQ(place_label(Place::domain("example.com")), "example.com");
  EXPECT_EQ(place_label(Place::host("printer.local")), "printer.local");
  EXPECT_EQ(place_label(Place::address(*IpAddr::parse("10.0.0.1"))), "10.0.0.1");
  // Addresses are written in their shortest form, whatever form they were parsed from.
  EXPECT_EQ(place_label(Place::address(*IpAddr::parse("2001:db8:0:0:0:0:0:1"))), "2001:db8::1");
  EXPECT_EQ(place_label(Place::discovery()), "Nearby devices");
  EXPECT_EQ(place_label(Place::dns()), "DNS lookup");
  EXPECT_EQ(place_label(Place::unknown()), "Unknown");

  EXPECT_EQ(dest_match_label(DestMatch::any()), "Anywhere");
  EXPECT_EQ(dest_match_label(DestMatch::in_scope(DestScope::Local)), "Local network");
  EXPECT_EQ(dest_match_label(DestMatch::in_scope(DestScope::Internet)), "The internet");
  EXPECT_EQ(dest_match_label(DestMatch::in_scope(DestScope::Discovery)), "Nearby devices");
  EXPECT_EQ(dest_match_label(DestMatch::domain("example.com")), "example.com");
  EXPECT_EQ(dest_match_label(DestMatch::host("api.example.com")), "api.example.com");
  EXPECT_EQ(dest_match_label(DestMatch::ip(*IpAddr::parse("192.168.1.2"))), "192.168.1.2");
  EXPECT_EQ(dest_match_label(DestMatch::range(*Cidr::parse("10.1.2.3/8"))), "10.0.0.0/8");
}

TEST(Format, AppMatchLabels) {
  const std::optional<std::string_view> home = "/Users/me";
  EXPECT_EQ(app_match_label(AppMatch::any(), home), "All apps");
  EXPECT_EQ(app_match_label(AppMatch::team("ABCDE12345"), home), "Team ABCDE12345");
  EXPECT_EQ(app_match_label(AppMatch::signing("ABCDE12345", "com.apple.Safari"), home), "Safari");
  // An exact path is labelled with the program's name alone, while a path prefix below keeps the
  // whole folder, since it stands for whatever lies under it.
  EXPECT_EQ(app_match_label(AppMatch::exact_path("/Applications/Mail.app/Contents/MacOS/Mail"), home), "Mail");
  EXPECT_EQ(app_match_label(AppMatch::path_prefix("/Users/me/bin"), home), "~/bin");
  EXPECT_EQ(app_match_label(AppMatch::of_class(AppMatch::Kind::System), home), "System services");
  EXPECT_EQ(app_match_label(AppMatch::of_class(AppMatch::Kind::Signed), home), "Signed apps");
  EXPECT_EQ(app_match_label(AppMatch::of_class(AppMatch::Kind::Unsigned), home), "Unsigned apps");
  EXPECT_EQ(app_match_label(AppMatch::of_class(AppMatch::Kind::Browser), home), "Web browsers");
}

// 2025-12-14 08:15:23.456 UTC.
constexpr std::int64_t kNow = 1'765'700'123'456;

TEST(TimeTicks, OneHourOnThreeHundredPixelsStepsByHalfHours) {
  const PinnedZone zone("UTC0");
  // The range runs from 07:16 to 08:16. Half-hour ticks lie 150 pixels apart on this width and
  // fall on round clock times, not at steps counted from the start of the range.
  const auto ticks = time_ticks(kNow, 1'765'696'560'000, 1'765'700'160'000, 300);
  EXPECT_EQ(ticks, (std::vector<Tick>{{1'765'697'400'000, "07:30"}, {1'765'699'200'000, "08:00"}}));
}

TEST(TimeTicks, AlignToLocalTime) {
  // 30-minute ticks fall on the half hours of the local clock in a zone an
  // hour east of UTC as well.
  const PinnedZone zone(kCentralEurope);
  const auto ticks = time_ticks(kNow, 1'765'696'560'000, 1'765'700'160'000, 300);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].label, "08:30");
  EXPECT_EQ(ticks[1].label, "09:00");
}

TEST(TimeTicks, ShortSpans) {
  const PinnedZone zone("UTC0");
  const std::int64_t ten = 1'765'706'400'000;  // 10:00 UTC
  // From 10:00:30 to 10:00:50 no whole minute passes, so there is no tick. The next range starts
  // exactly on 10:00 and gets one, because the start of a range belongs to it.
  EXPECT_TRUE(time_ticks(kNow, ten + 30'000, ten + 50'000, 300).empty());
  EXPECT_EQ(time_ticks(kNow, ten, ten + 20'000, 300), (std::vector<Tick>{{ten, "10:00"}}));
}

TEST(TimeTicks, MidnightTakesTheDateAndAnEarlierDayIsNamed) {
  const PinnedZone zone("UTC0");
  const std::int64_t midnight = 1'765'670'400'000;  // 2025-12-14 00:00 UTC
  // 23:00 to 01:00: one-hour ticks, midnight labelled with its date.
  EXPECT_EQ(time_ticks(kNow, midnight - kHour, midnight + kHour, 300),
            (std::vector<Tick>{{midnight - kHour, "23:00"}, {midnight, "14 Dec"}, {midnight + kHour, "01:00"}}));
  // 10:00 to 11:00 of the day before: the first tick says which day.
  const std::int64_t ten_before = midnight - 14 * kHour;
  // The 23:00 tick above is also on 13 December yet carries no date; in that range the midnight
  // tick has one. Here no tick falls on midnight, so the first one has to name the day.
  EXPECT_EQ(time_ticks(kNow, ten_before, ten_before + kHour, 300),
            (std::vector<Tick>{{ten_before, "13 Dec 10:00"},
                               {ten_before + 30 * kMinute, "10:30"},
                               {ten_before + kHour, "11:00"}}));
}

TEST(TimeTicks, DaysStayOnLocalMidnightAcrossSummerTime) {
  const PinnedZone zone(kCentralEurope);
  // 27 Mar 00:00 CET to 3 Apr 00:00 CEST; summer time starts on 30 Mar.
  const std::int64_t start = 1'743'030'000'000;
  // The range is 167 hours long. Adding 24 hours per tick would drift to 01:00 after 30 March and
  // push the last tick past the end.
  const std::int64_t end = 1'743'631'200'000;
  const std::int64_t now = 1'743'588'000'000;
  const auto ticks = time_ticks(now, start, end, 700);
  const char* labels[] = {"27 Mar", "28 Mar", "29 Mar", "30 Mar", "31 Mar", "1 Apr", "2 Apr", "3 Apr"};
  ASSERT_EQ(ticks.size(), std::size(labels));
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].label, labels[i]);
    EXPECT_EQ(sorvanel_core::local_time::time_of_day({ticks[i].time_ms}), "00:00") << labels[i];
  }
  EXPECT_EQ(ticks.back().time_ms, end);

  // And back: summer time ends on 26 Oct 2025.
  const std::int64_t oct24 = 1'761'256'800'000;  // 24 Oct 00:00 CEST
  // 26 October has 25 hours, so four calendar days take 97 hours. Without the extra hour the range
  // would stop at 23:00 on 27 October and the fifth midnight would be missing.
  const auto autumn = time_ticks(oct24 + 5 * kDay, oct24, oct24 + 4 * kDay + kHour, 500);
  ASSERT_EQ(autumn.size(), 5u);
  for (const Tick& t : autumn) EXPECT_EQ(sorvanel_core::local_time::time_of_day({t.time_ms}), "00:00") << t.label;
}

TEST(TimeTicks, HourStepsStayOnTheLocalGridAcrossSummerTime) {
  const PinnedZone zone(kCentralEurope);
  const std::int64_t start = 1'743'289'200'000;  // 30 Mar 00:00 CET
  // The first six-hour step spans only five elapsed hours. Steps of equal elapsed time would read
  // 07:00, 13:00 and 19:00 instead. The range ends at 01:00 on 31 March, so that day's midnight
  // still fits in.
  const auto ticks = time_ticks(start + 2 * kDay, start, start + kDay, 380);
  std::vector<std::string> labels;
  for (const Tick& t : ticks) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"30 Mar", "06:00", "12:00", "18:00", "31 Mar"}));
}

}  // namespace
}  // namespace Sorvanel::format

namespace Sorvanel::state {
namespace {

using sorvanel_core::event::Timestamp;

TEST(TimeWindow, TextsAndRanges) {
  const testing::PinnedZone zone("UTC0");
  const Timestamp now{1'765'700'123'456};
  struct Case {
    TimeWindow window;
    const char* text;
    const char* label;
    TimeRange range;
  };
  // Each range holds its start, its end and its number of slots. The end is now, 08:15:23.456,
  // rounded up to the next slot edge: 08:15:24 for one-second slots, 08:15:30 for 15-second slots,
  // 08:16 for minutes, 09:00 for hours and the next midnight for days. The slot in progress is
  // thus included.
  const Case cases[] = {
      {TimeWindow::Live, "Live", "Last minute", {1'765'700'064'000, 1'765'700'124'000, 60}},
      {TimeWindow::FifteenMinutes, "15m", "Last 15 minutes", {1'765'699'230'000, 1'765'700'130'000, 60}},
      {TimeWindow::Hour, "1h", "Last hour", {1'765'696'560'000, 1'765'700'160'000, 60}},
      {TimeWindow::Day, "24h", "Last 24 hours", {1'765'616'400'000, 1'765'702'800'000, 24}},
      {TimeWindow::Week, "7d", "Last 7 days", {1'765'756'800'000 - 7 * 86'400'000, 1'765'756'800'000, 7}},
      {TimeWindow::Month, "30d", "Last 30 days", {1'765'756'800'000 - 30LL * 86'400'000, 1'765'756'800'000, 30}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_text(c.window), c.text);
    EXPECT_EQ(from_short_text(c.text), c.window);
    EXPECT_EQ(label(c.window), c.label);
    EXPECT_EQ(range(c.window, now), c.range) << c.text;
  }
  // The short text is matched with its case, so only "Live" is accepted.
  EXPECT_EQ(from_short_text("live"), std::nullopt);
}

TEST(TimeWindow, WeekStartsOnLocalMidnightAcrossSummerTime) {
  const testing::PinnedZone zone(testing::kCentralEurope);
  // 2 Apr 2025 12:00 CEST: the week runs from 27 Mar 00:00 CET to 3 Apr
  // 00:00 CEST, an hour short of seven full days.
  const TimeRange week = range(TimeWindow::Week, Timestamp{1'743'588'000'000});
  EXPECT_EQ(week, (TimeRange{1'743'030'000'000, 1'743'631'200'000, 7}));
  EXPECT_EQ(sorvanel_core::local_time::time_of_day({week.start_ms}), "00:00");
}

}  // namespace
}  // namespace Sorvanel::state

namespace Sorvanel::views::rate_bars {
namespace {

TEST(RateBars, ScaleAndFirstPlacement) {
  RateBarsState state;
  int redraws = 0;
  // Each slot holds the bytes received and sent in five seconds, and the last slot gives the
  // current rates: 1'250'000 / 5 is 250'000 B/s and 15'000 / 5 is 3'000 B/s.
  const std::vector<RateSlot> slots = {{0, 0}, {1'250'000, 15'000}};
  RateBars::update(state, slots, 7, [&] { ++redraws; }, {});
  EXPECT_EQ(state.scale, 500'000);
  EXPECT_EQ(state.download, 250'000);
  EXPECT_EQ(state.upload, 3'000);
  // Heights are not proportional to the rate: half the scale already fills 0.888 of the bar, and
  // 0.6 percent of it still fills 0.177, so a small rate remains visible beside a large one.
  EXPECT_NEAR(state.download_height.value, 0.888, 0.0005);
  EXPECT_NEAR(state.upload_height.value, 0.177, 0.0005);
  EXPECT_EQ(state.download_activity.value, 1);
  EXPECT_TRUE(state.has_data);
  EXPECT_EQ(state.slot, 7);
  EXPECT_EQ(redraws, 1);

  // Later updates leave the bars to the view; the scale never drops below
  // 100,000 B/s.
  state.download_height.value = 0.5;
  // The 0.5 set just before is a marker: 10 bytes in a slot are 2 B/s, so a height worked out
  // again would not come to 0.5.
  RateBars::update(state, std::vector<RateSlot>{{10, 10}}, 8, [&] { ++redraws; }, {});
  EXPECT_EQ(state.scale, 100'000);
  EXPECT_EQ(state.download_height.value, 0.5);
  // No slots at all means a rate of zero and the lowest scale, and the redraw callback still runs,
  // once per update.
  RateBars::update(state, {}, 9, [&] { ++redraws; }, {});
  EXPECT_EQ(state.scale, 100'000);
  EXPECT_EQ(state.download, 0);
  EXPECT_EQ(redraws, 3);
}

TEST(RateBars, NinetiethPercentileOfTheSlots) {
  RateBarsState state;
  std::vector<RateSlot> slots;
  for (std::uint64_t i = 1; i <= 10; ++i) slots.push_back({i * 500'000, 0});  // 100,000 .. 1,000,000 B/s
  // The current slot is idle, so the scale has to come from the earlier slots and not from the
  // present rate.
  slots.push_back({0, 0});
  RateBars::update(state, slots, 1, nullptr, {});
  // p90 of ten values is the ninth, 900,000 B/s: the scale is 1,000,000.
  EXPECT_EQ(state.scale, 1'000'000);
}

}  // namespace
}  // namespace Sorvanel::views::rate_bars
