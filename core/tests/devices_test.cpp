/*
 * Checks how a sighting of a device on the local network gets its display name, and how record()
 * folds successive sightings into rows of local_devices. The name test needs no database. The
 * others share a fixture that makes a new database for each test: they build sightings with
 * seen(), store them through record_at() in time order, and read the table back as text with
 * devices().
 */
#include "core/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"
#include "core/tests/text_rows.h"

namespace sorvanel_core::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Milliseconds. devices() subtracts this base, so two minutes later reads as 120000 in the
// expected rows.
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

struct NameCase {
  std::optional<std::string> hostname, instance, model;
  std::optional<DisplayName> shown;
};

// Candidates are tried as hostname, instance, model. "Living-Room-a1b2c3d4e5f6.local." loses its
// ending and the hex tail, and its hyphens become spaces. "cafe" is all hex digits too but short
// enough to count as a name. If only identifiers are left, the first is shown with its hyphens
// kept and ranked Raw.
TEST(DeviceName, TakesTheFirstCandidateThatIsNotABareIdentifier) {
  const NameCase cases[] = {
      {"Alices-iPhone.local.", {}, {}, DisplayName{"Alices iPhone", NameRank::Hostname}},
      {"Living-Room-a1b2c3d4e5f6.local.", {}, {}, DisplayName{"Living Room", NameRank::Hostname}},
      {"Den.local..", {}, {}, DisplayName{"Den", NameRank::Hostname}},
      {"Attic.LOCAL", {}, {}, DisplayName{"Attic.LOCAL", NameRank::Hostname}},
      {"0a1b2c3d4e5f.local", "Kitchen", {}, DisplayName{"Kitchen", NameRank::Instance}},
      {"0a1b2c3d4e5f.local", {}, {}, DisplayName{"0a1b2c3d4e5f", NameRank::Raw}},
      {"cafe.local.", {}, {}, DisplayName{"cafe", NameRank::Hostname}},
      {"", "Printer-0123456789abcdef", {}, DisplayName{"Printer", NameRank::Instance}},
      {{}, "", "AudioAccessory5,1", DisplayName{"AudioAccessory5,1", NameRank::Model}},
      {"a1b2c3d4e5f6-a1b2c3d4e5f6.local",
       {},
       "0a1b2c3d4e5f",
       DisplayName{"a1b2c3d4e5f6-a1b2c3d4e5f6", NameRank::Raw}},
      {"", "", "", std::nullopt},
      {{}, {}, {}, std::nullopt},
  };
  for (const NameCase& c : cases) {
    Observation obs{.network = {},
                    .addr = {},
                    .source = "mdns",
                    .hostname = c.hostname,
                    .instance = c.instance,
                    .model = c.model,
                    .services = {},
                    .txt = {},
                    .mac = {}};
    SCOPED_TRACE(c.hostname.value_or("-") + " / " + c.instance.value_or("-"));
    EXPECT_EQ(obs.display_name(), c.shown);
    // The rank has to agree with the name shown, and both are absent together.
    EXPECT_EQ(obs.name_rank(), c.shown ? std::optional(c.shown->rank) : std::nullopt);
  }
}

class DeviceRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening the store creates the tables; the result is dropped at once, and the tests work on a
    // connection of their own to the same file.
    ASSERT_TRUE(store::db::Store::open(dir_ / "sorvanel.db"));
    auto conn = open(dir_ / "sorvanel.db");
    ASSERT_TRUE(conn) << conn.error().message;
    conn_.emplace(std::move(*conn));
  }

  // Network, address and source stay fixed, so whether a sighting joins an existing row depends on
  // its names and its time alone.
  static Observation seen(std::optional<std::string> hostname, std::optional<std::string> instance,
                          std::vector<std::string> services = {}) {
    return Observation{.network = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                       .addr = *net::IpAddr::parse("192.168.1.40"),
                       .source = "mdns",
                       .hostname = std::move(hostname),
                       .instance = std::move(instance),
                       .model = std::nullopt,
                       .services = std::move(services),
                       .txt = std::nullopt,
                       .mac = std::nullopt};
  }

  void record_at(const Observation& obs, std::int64_t now) {
    auto r = record(*conn_, obs, event::Timestamp{now});
    ASSERT_TRUE(r) << r.error().message;
  }

  // NULL is spelled out so that a missing value differs from an empty one, which shows as nothing
  // between two bars.
  std::vector<std::string> devices() {
    auto stmt = conn_
                    ->prepare(
                        "SELECT display_name, name_rank, COALESCE(hostname, 'NULL'), "
                        "COALESCE(instance, 'NULL'), COALESCE(model, 'NULL'), services, "
                        "IIF(mac IS NULL, 'NULL', hex(mac)), first_seen_ms - ?1, last_seen_ms - ?1 "
                        "FROM local_devices ORDER BY id")
                    .value();
    EXPECT_TRUE(stmt.bind_all(kT0));
    return testing::text_rows(stmt);
  }

  // The text is pasted after FROM, so callers can add a WHERE clause. No result gives -1, which no
  // expected count can match.
  std::int64_t count(const std::string& table) {
    return conn_->query_int64("SELECT COUNT(*) FROM " + table).value().value_or(-1);
  }

  // Declared before conn_ so that it is destroyed after it: the connection closes while the
  // directory object still exists.
  testing::TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

TEST_F(DeviceRecord, ARegularDeviceKeepsOneRowAndCollectsItsServices) {
  record_at(seen("Alices-iPhone.local.", {}, {"_companion-link._tcp"}), kT0);
  record_at(seen("Alices-iPhone.local.", {}, {"_airplay._tcp", "_companion-link._tcp"}),
            kT0 + kMinute);
  // The same service twice in one sighting is stored once, and the list keeps the order in which
  // services were first seen.
  record_at(seen("Alices-iPhone.local.", {}, {"_raop._tcp", "_raop._tcp"}), kT0 + 2 * kMinute);
  EXPECT_THAT(devices(),
              ElementsAre("Alices iPhone|0|Alices-iPhone.local.|NULL|NULL|"
                          "_companion-link._tcp,_airplay._tcp,_raop._tcp|NULL|0|120000"));
  EXPECT_EQ(count("hosts WHERE name = 'Alices iPhone'"), 1);
  // 31 minutes of silence start a new row for the same slot.
  record_at(seen("Alices-iPhone.local.", {}), kT0 + 33 * kMinute);
  EXPECT_EQ(count("local_devices"), 2);
}

TEST_F(DeviceRecord, ABetterNameTakesOverAPoorerOneNeverTheOtherWay) {
  record_at(seen({}, "Kitchen", {"_raop._tcp"}), kT0);
  record_at(seen("Kitchen-Speaker.local.", "Kitchen"), kT0 + kMinute);
  // This sighting has no host name, so its name ranks below the stored one and must not replace
  // it. Its model, MAC and new service are still merged into the row.
  Observation poorer = seen({}, "Kitchen", {"_airplay._tcp"});
  poorer.model = "AudioAccessory5,1";
  poorer.mac = device_kind::Mac{0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22};
  record_at(poorer, kT0 + 2 * kMinute);
  EXPECT_THAT(devices(), ElementsAre("Kitchen Speaker|0|Kitchen-Speaker.local.|Kitchen|"
                                     "AudioAccessory5,1|_raop._tcp,_airplay._tcp|AABBCC001122|0|"
                                     "120000"));
  // Another device takes the address under another host name: a new row.
  record_at(seen("Bobs-Mac.local.", {}), kT0 + 3 * kMinute);
  EXPECT_THAT(devices(), ElementsAre(::testing::StartsWith("Kitchen Speaker|"),
                                     "Bobs Mac|0|Bobs-Mac.local.|NULL|NULL||NULL|180000|180000"));
}

TEST_F(DeviceRecord, WithoutANameOnlyAMacMakesARow) {
  record_at(seen({}, {}), kT0);
  EXPECT_EQ(count("local_devices"), 0);
  EXPECT_EQ(count("ips"), 0);
  Observation mac_only = seen({}, {});
  mac_only.mac = device_kind::Mac{1, 2, 3, 4, 5, 6};
  record_at(mac_only, kT0);
  // The largest 64-bit integer stands as the rank of a missing name, so a real name, ranked lower,
  // takes over.
  EXPECT_THAT(devices(), ElementsAre("|9223372036854775807|NULL|NULL|NULL||010203040506|0|0"));
  EXPECT_EQ(count("hosts"), 0);
  // A name seen later replaces the missing one.
  record_at(seen("Printer.local.", {}), kT0 + kMinute);
  // The later sighting carries no MAC, yet the row keeps the one it had, along with its first
  // time.
  EXPECT_THAT(devices(), ElementsAre("Printer|0|Printer.local.|NULL|NULL||010203040506|0|60000"));
}

TEST_F(DeviceRecord, TheFirstFailingStatementIsReturned) {
  // Without this table record() fails partway, after it has already written the hosts row.
  ASSERT_TRUE(conn_->execute_batch("DROP TABLE local_devices"));
  auto r = record(*conn_, seen("Den.local.", {}), event::Timestamp{kT0});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("local_devices"));
  // The steps before it stay done.
  EXPECT_EQ(count("hosts WHERE name = 'Den'"), 1);
}

}  // namespace
}  // namespace sorvanel_core::devices
