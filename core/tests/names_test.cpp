/*
 * Tests how a map from IP address to host name is filled, expires and is pruned, with the clock
 * passed in as a fixed time so that each boundary can be checked to the millisecond. Entries
 * arrive from database rows, from DNS answers or with an explicit end time, and lookups at chosen
 * instants show whether they still hold. The database cases share a fixture that migrates a fresh
 * in-memory database before each test. The pruning cases insert in bulk, because a scan depends on
 * how many entries are held.
 */
#include "core/names.h"

#include <gtest/gtest.h>

#include "core/store/schema.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::names {
namespace {

using event::Timestamp;
using net::IpAddr;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// The parse result is dereferenced unchecked, so the text must be a valid address.
IpAddr ip(std::string_view text) { return *IpAddr::parse(text); }

IpAddr nth_v4(std::uint32_t n) {
  return IpAddr::v4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

class NamesLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE).value());
    ASSERT_TRUE(store::db::migrate(*conn_));
  }

  // A resolutions row pairing the address bytes with the name.
  void resolved(std::vector<std::uint8_t> addr, const std::string& name, std::int64_t seen) {
    auto row = conn_->prepare("INSERT INTO resolutions VALUES (?1, ?2, ?3)").value();
    ASSERT_TRUE(row.bind_all(row_id("ips (addr)", addr), row_id("hosts (name)", name), seen));
    ASSERT_TRUE(row.run());
  }

  // The id of the row holding the value, inserted when missing.
  template <typename T>
  std::int64_t row_id(const std::string& table, const T& value) {
    // The update changes nothing, but it makes RETURNING yield the id of an existing row too; DO
    // NOTHING would return no row on a conflict. The table text carries its column list, as in
    // "ips (addr)".
    auto stmt = conn_
                    ->prepare("INSERT INTO " + table +
                              " VALUES (?1) ON CONFLICT DO UPDATE SET id = id RETURNING id")
                    .value();
    // EXPECT is used because gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(stmt.bind_all(value));
    EXPECT_EQ(stmt.step(), true);
    return stmt.get<std::int64_t>(0).value();
  }

  std::optional<sqlite::Connection> conn_;
};

TEST_F(NamesLoad, KeepsTheLastHourAndTheNewestNameOfEachAddress) {
  // Exactly one hour old is already outside the load window; the next row, one millisecond
  // younger, is inside.
  resolved({1, 1, 1, 1}, "too-old.example", kNow - kHour);
  resolved({2, 2, 2, 2}, "just-in.example", kNow - kHour + 1);
  resolved({3, 3, 3, 3}, "later.example", kNow - 10);
  // The older name is inserted second, so a load that simply let the last inserted row win would
  // fail here.
  resolved({3, 3, 3, 3}, "earlier.example", kNow - 20);
  // Five bytes are neither an IPv4 nor an IPv6 address; this row is skipped without failing the
  // load.
  resolved({1, 2, 3, 4, 5}, "five-bytes.example", kNow - 5);
  const IpAddr v6 = ip("2001:db8::1");
  resolved(std::vector<std::uint8_t>(v6.bytes().begin(), v6.bytes().end()), "v6.example", kNow - 5);

  auto names = Names::load(*conn_, Timestamp{kNow});
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(names->size(), 3u);
  EXPECT_EQ(names->lookup(ip("1.1.1.1"), Timestamp{kNow}), std::nullopt);
  EXPECT_EQ(names->lookup(ip("3.3.3.3"), Timestamp{kNow}), "later.example");
  EXPECT_EQ(names->lookup(ip("2001:db8::1"), Timestamp{kNow}), "v6.example");
  // A loaded pairing is valid for one hour after it was last seen.
  EXPECT_EQ(names->lookup(ip("2.2.2.2"), Timestamp{kNow + 1}), "just-in.example");
  // Last seen at kNow - kHour + 1, the pairing ends at kNow + 1, so one millisecond later it is
  // gone.
  EXPECT_EQ(names->lookup(ip("2.2.2.2"), Timestamp{kNow + 2}), std::nullopt);
  EXPECT_EQ(names->prune_floor(), 0u);
}

TEST_F(NamesLoad, FailsWholeOnAColumnOfTheWrongType) {
  resolved({1, 1, 1, 1}, "fine.example", kNow - 5);
  // STRICT tables keep their types; a view in the table's place hands back text.
  ASSERT_TRUE(conn_->execute_batch(
      "ALTER TABLE resolutions RENAME TO resolutions_kept;"
      "CREATE VIEW resolutions AS SELECT ip_id, host_id, 'soon' AS last_seen_ms "
      "FROM resolutions_kept;"));
  auto names = Names::load(*conn_, Timestamp{kNow});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().kind, sqlite::Error::Kind::ColumnType);
}

// The TTL counts in seconds and is added to the hour: 30 gives kNow + 3'600'000 + 30'000, and that
// last millisecond still answers.
TEST(Names, AnswersAreValidForAnHourPlusTheirTtlInclusive) {
  Names names;
  const Timestamp t{kNow};
  names.insert(event::DnsAnswer{.name = "zero.example", .ttl = 0, .addr = ip("10.0.0.1")}, t);
  names.insert(event::DnsAnswer{.name = "ttl.example", .ttl = 30, .addr = ip("10.0.0.2")}, t);

  EXPECT_EQ(names.lookup(ip("10.0.0.1"), Timestamp{kNow + kHour}), "zero.example");
  EXPECT_EQ(names.lookup(ip("10.0.0.1"), Timestamp{kNow + kHour + 1}), std::nullopt);
  EXPECT_EQ(names.lookup(ip("10.0.0.2"), Timestamp{kNow + kHour + 30'000}), "ttl.example");
  EXPECT_EQ(names.lookup(ip("10.0.0.2"), Timestamp{kNow + kHour + 30'001}), std::nullopt);
  EXPECT_EQ(names.lookup(ip("::ffff:10.0.0.1"), t), std::nullopt);  // another key
  EXPECT_EQ(names.size(), 2u);                                      // a look-up removes nothing

  // A later insert replaces the entry even when the old one lasted longer.
  names.insert(event::DnsAnswer{.name = "long.example", .ttl = 86'400, .addr = ip("10.0.0.3")}, t);
  names.insert(event::DnsAnswer{.name = "short.example", .ttl = 0, .addr = ip("10.0.0.3")}, t);
  EXPECT_EQ(names.lookup(ip("10.0.0.3"), Timestamp{kNow + kHour + 1}), std::nullopt);
}

TEST(Names, PrunesOnlyPastTheFloorAndThenWaitsForTheMemoryToDouble) {
  Names names;
  const Timestamp expired{kNow - kHour};
  for (std::uint32_t i = 0; i < kPruneMinimum; ++i) {
    names.insert(nth_v4(i), Resolved{"old.example", expired});
  }
  names.prune(Timestamp{kNow});
  EXPECT_EQ(names.size(), kPruneMinimum);  // at the minimum: no scan

  // One more, plus a fresh one and one that ends exactly now.
  names.insert(nth_v4(0x0a000001), Resolved{"fresh.example", Timestamp{kNow + 1}});
  names.insert(nth_v4(0x0a000002), Resolved{"ends-now.example", Timestamp{kNow}});
  // The count is now kPruneMinimum + 2, so the scan runs. It also drops the entry ending exactly
  // now, leaving one, and the floor becomes twice the survivors: 2.
  names.prune(Timestamp{kNow});
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names.prune_floor(), 2u);
  EXPECT_EQ(names.lookup(nth_v4(0x0a000001), Timestamp{kNow}), "fresh.example");

  // With nothing left the floor is 0, so the next scan again waits for
  // more than the minimum.
  for (std::uint32_t i = 0; i <= kPruneMinimum; ++i) {
    names.insert(nth_v4(i), Resolved{"old.example", expired});
  }
  names.prune(Timestamp{kNow + 2});
  EXPECT_EQ(names.size(), 0u);
  EXPECT_EQ(names.prune_floor(), 0u);
}

TEST(Names, PruneFloorDelaysTheNextScan) {
  Names names;
  for (std::uint32_t i = 0; i < 60'000; ++i) {
    names.insert(nth_v4(i), Resolved{"live.example", Timestamp{kNow + kHour}});
  }
  // These 40'001 expired entries bring the total to 100'001, enough for a scan that keeps the
  // 60'000 live ones.
  for (std::uint32_t i = 60'000; i < 100'001; ++i) {
    names.insert(nth_v4(i), Resolved{"old.example", Timestamp{kNow - 1}});
  }
  names.prune(Timestamp{kNow});
  EXPECT_EQ(names.size(), 60'000u);
  EXPECT_EQ(names.prune_floor(), 120'000u);
  for (std::uint32_t i = 60'000; i < 120'000; ++i) {
    names.insert(nth_v4(i), Resolved{"old.example", Timestamp{kNow - 1}});
  }
  // The total equals the floor of 120'000, and a scan needs more than that, so even the 60'000
  // expired entries stay.
  names.prune(Timestamp{kNow});
  EXPECT_EQ(names.size(), 120'000u);  // not past the floor yet
}

// A missing file must give an error and must not be created as a side effect, hence the existence
// check after the failed read.
TEST(Names, ReadOpensTheFileReadOnly) {
  testing::TempDir dir;
  auto missing = Names::read(dir / "sorvanel.db", Timestamp{kNow});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "sorvanel.db"));
}

}  // namespace
}  // namespace sorvanel_core::names
