/*
 * Checks the log of transfer rates by second and the meter that measures them. RateLog writes each
 * rate into a slot of a ring file next to the database, recent reads the slots back, and history
 * fills the seconds the file lacks from the traffic table. RateMeter works out rates from the
 * differences between two readings of the interface counters, which come from a sysfs tree.
 */
#include "core/netstat.h"
#include "core/rate_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_core::rate_log {
namespace {

using event::Timestamp;
namespace platform_testing = sorvanel_platform::testing;

class RateLogTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir_ / "sorvanel.db"; }
  // Reads the whole ring file; a missing file gives an empty vector.
  std::vector<std::uint8_t> file_bytes() const {
    std::ifstream in(file_for(db()), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  sorvanel_core::testing::TempDir dir_;
};

TEST_F(RateLogTest, RecordsGoToTheSlotOfTheirSecond) {
  auto log = RateLog::open(db());
  ASSERT_TRUE(log) << log.error();
  // A record takes 16 bytes: the time in ms, then the two floats from offset 8. 10999 ms lies in
  // second 10, so the slot starts at 10 * 16 = 160 and the first float at 168.
  ASSERT_TRUE(log->record(Rate{Timestamp{10'999}, 1.5f, 2.0f}));
  auto bytes = file_bytes();
  ASSERT_EQ(bytes.size(), 176u);  // slot 10 ends at byte 176
  EXPECT_EQ(bytes[160], 0xf7);    // 10999 = 0x2af7, little-endian
  EXPECT_EQ(bytes[161], 0x2a);
  EXPECT_EQ(bytes[168 + 2], 0xc0);  // 1.5f = 0x3fc00000
  EXPECT_EQ(bytes[168 + 3], 0x3f);
  // Second 74 is 64 after second 10 and falls in the same slot. It overwrites the old record, so
  // the file does not grow and recent finds one rate.
  ASSERT_TRUE(log->record(Rate{Timestamp{74'000}, 3.0f, 4.0f}));  // slot 10 again
  EXPECT_EQ(file_bytes().size(), 176u);
  const auto r = recent(db(), Timestamp{75'000}, 64);
  ASSERT_EQ(r.size(), 1u);
  // The time comes back as the middle of its second: 74 * 1000 + 500.
  EXPECT_EQ(r[0], (Rate{Timestamp{74'500}, 3.0f, 4.0f}));
  // Reopening never truncates.
  ASSERT_TRUE(RateLog::open(db()));
  EXPECT_EQ(file_bytes().size(), 176u);
}

TEST_F(RateLogTest, TheRingFileIsItsOwnersOnly) {
  ::umask(022);
  ASSERT_TRUE(RateLog::open(db()));
  EXPECT_EQ(platform_testing::mode_of(file_for(db())), 0600u);
  // The file exists by now, so this shows that open also narrows the mode of an old file, not just
  // of one it creates.
  platform_testing::make_loose(file_for(db()));
  ASSERT_TRUE(RateLog::open(db()));
  EXPECT_EQ(platform_testing::mode_of(file_for(db())), 0600u);
}

TEST_F(RateLogTest, RecentSelectsByTheMiddleOfEachSecond) {
  EXPECT_TRUE(recent(db(), Timestamp{10'400}, 5).empty());  // no file
  {
    auto log = RateLog::open(db());
    ASSERT_TRUE(log->record(Rate{Timestamp{9'999}, 1, 1}));
    ASSERT_TRUE(log->record(Rate{Timestamp{10'450}, 2, 2}));
  }
  // The span is 9400 to 10400. The record of 9999 counts as 9500 and is inside; the one of 10450
  // counts as 10500 and is left out.
  const auto r = recent(db(), Timestamp{10'400}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].time, Timestamp{9'500});
  // A trailing partial record is ignored.
  std::ofstream(file_for(db()), std::ios::binary | std::ios::app) << "partial";
  EXPECT_EQ(recent(db(), Timestamp{10'400}, 1).size(), 1u);
}

TEST_F(RateLogTest, HistoryFillsHolesFromTraffic) {
  {
    auto store = sorvanel_core::store::db::Store::open(db());
    ASSERT_TRUE(store) << store.error().message;
  }
  // No traffic rows: the same as recent.
  EXPECT_EQ(history(db(), Timestamp{20'400}, 10), recent(db(), Timestamp{20'400}, 10));
  {
    auto store = sorvanel_core::store::db::Store::open(db());
    // A report covers the five seconds up to it: 500 bytes at 15 s make 100 a second for seconds
    // 11 to 15, and 1000 bytes at 20 s make 200 for seconds 16 to 20.
    ASSERT_TRUE(store->conn.execute_batch(
        "INSERT INTO apps(id, team_id, signing_id, path, first_seen_ms, last_seen_ms) VALUES (1, '', '', '/x', 0, 0);"
        "INSERT INTO flows(id, app_id, protocol, direction, started_ms, host_source) VALUES (1, 1, 6, 2, 0, 'unknown');"
        "INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out) VALUES (1, 15000, 500, 50), (1, 20000, 1000, 100);"));
  }
  {
    auto log = RateLog::open(db());
    ASSERT_TRUE(log->record(Rate{Timestamp{18'100}, 7, 7}));
  }
  const auto h = history(db(), Timestamp{20'400}, 10);
  // Seconds 11 to 20: 18 from the file, the rest filled (second 10 lies before S).
  ASSERT_EQ(h.size(), 10u);
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].time.ms, (11 + static_cast<std::int64_t>(i)) * 1000 + 500);
  EXPECT_EQ(h[0], (Rate{Timestamp{11'500}, 100, 10}));   // from the report at 15 s
  EXPECT_EQ(h[4], (Rate{Timestamp{15'500}, 100, 10}));
  EXPECT_EQ(h[5], (Rate{Timestamp{16'500}, 200, 20}));   // from the report at 20 s
  // A record in the file wins over the 200 and 20 that the traffic rows would give for second 18.
  EXPECT_EQ(h[7], (Rate{Timestamp{18'500}, 7, 7}));      // the file's own record
  EXPECT_EQ(h[9], (Rate{Timestamp{20'500}, 200, 20}));   // after now: whole seconds
}

TEST(RateMeter, RatesOverTimeWithCountersThatGoBack) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  netstat::Counters counters{{"eth0", {4'294'967'000ull, 100}}, {"wlan0", {0, 0}}};
  // Both lambdas read the locals by reference, so the test moves the clock and the counters by
  // assigning to them.
  netstat::RateMeter meter([&] { return now; }, [&] { return counters; });
  // The first reading is only a base for later ones, so there is no rate yet.
  EXPECT_FALSE(meter.rates());
  EXPECT_FALSE(meter.rates());  // no time has passed
  now += milliseconds(500);
  // eth0 passes 2^32 here, which must not look like a wrap. wlan0 is gone and usb0 is new; neither
  // has two readings to compare, so neither adds anything.
  counters = {{"eth0", {4'294'967'496ull, 300}}, {"usb0", {99, 99}}};
  const auto r = meter.rates();
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->first, 992);  // 496 bytes in half a second
  EXPECT_DOUBLE_EQ(r->second, 400);
  now += seconds(1);
  // eth0 was created anew: its counters went back and add nothing that second.
  counters = {{"eth0", {10, 300}}, {"usb0", {149, 89}}};
  const auto reset = meter.rates();
  ASSERT_TRUE(reset);
  // The directions are judged apart: usb0 received 149 - 99 = 50, while its sent counter went back
  // from 99 to 89 and adds 0.
  EXPECT_DOUBLE_EQ(reset->first, 50);
  EXPECT_DOUBLE_EQ(reset->second, 0);
  now += seconds(1);
  counters = {{"eth0", {30, 310}}, {"usb0", {149, 89}}};
  const auto after = meter.rates();
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(after->first, 20);  // counted again from the new value
  EXPECT_DOUBLE_EQ(after->second, 10);
  // The real sampler lists interfaces without failing.
  (void)netstat::interface_counters();
}

TEST(RateMeter, OnlyRealInterfacesThatAreUpAreCounted) {
  // A sysfs tree as the kernel lays it out: class/net holds links to the devices.
  sorvanel_core::testing::TempDir sys;
  // Each interface after the first two fails one condition. The lowest bit of the flags means up,
  // so 0x1003 is up and 0x1002 down; lo, docker0, veth1a2b and wg0 are up but lie under
  // devices/virtual.
  const struct {
    const char* name;
    const char* device;
    const char* flags;
    bool statistics;
  } interfaces[] = {
      {"eth0", "devices/pci0000:00/0000:00:1f.6/net/eth0", "0x1003", true},
      {"wlan0", "devices/pci0000:00/0000:00:14.3/net/wlan0", "0x1003", true},
      {"eth1", "devices/pci0000:00/0000:00:1c.0/net/eth1", "0x1002", true},     // down
      {"usb0", "devices/pci0000:00/0000:00:14.0/usb1/net/usb0", "0x1003", false},  // no counters
      {"lo", "devices/virtual/net/lo", "0x9", true},
      {"docker0", "devices/virtual/net/docker0", "0x1003", true},
      {"veth1a2b", "devices/virtual/net/veth1a2b", "0x1003", true},
      {"wg0", "devices/virtual/net/wg0", "0x91", true},
  };
  std::filesystem::create_directories(sys / "class/net");
  std::uint64_t n = 0;
  for (const auto& i : interfaces) {
    const auto device = sys / i.device;
    // The directory is made for usb0 too, so it is the missing counter files that exclude it.
    std::filesystem::create_directories(device / "statistics");
    std::ofstream(device / "flags") << i.flags << "\n";
    // n also counts the interfaces left out, so the values tell which device they came from: 1000
    // is eth0, 2000 wlan0.
    ++n;
    if (i.statistics) {
      std::ofstream(device / "statistics/rx_bytes") << n * 1000 << "\n";
      std::ofstream(device / "statistics/tx_bytes") << n * 10 << "\n";
    }
    // The link is relative to class/net, so two steps up lead to the root of this tree.
    std::filesystem::create_directory_symlink(std::filesystem::path("../..") / i.device, sys / "class/net" / i.name);
  }
  EXPECT_EQ(netstat::interface_counters(sys.path()),
            (netstat::Counters{{"eth0", {1000, 10}}, {"wlan0", {2000, 20}}}));
  EXPECT_TRUE(netstat::interface_counters(sys / "missing").empty());
}

}  // namespace
}  // namespace sorvanel_core::rate_log
