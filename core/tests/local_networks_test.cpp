/*
 * Checks that saved IPv6 addresses are kept as network prefixes with the time of their latest
 * sighting, and that a missing table is reported as an error. The fixture lets the store create
 * its file in a temporary directory; after that, save and read are given only the path.
 */
#include "core/networks/local_networks.h"

#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::networks {
namespace {

// The text must be a valid IPv6 address, as the parse result is dereferenced unchecked.
Ipv6Bytes v6(std::string_view text) {
  const auto a = net::IpAddr::parse(text);
  Ipv6Bytes out{};
  std::copy(a->bytes().begin(), a->bytes().end(), out.begin());
  return out;
}

class LocalNetworksSave : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store::db::Store::open(db_)); }

  // Must stay above db_, whose initializer uses it.
  testing::TempDir dir_;
  std::filesystem::path db_ = dir_ / "sorvanel.db";
};

TEST_F(LocalNetworksSave, KeepsEveryPrefixWithItsLatestSighting) {
  // The first two addresses share 2001:db8:1:2 and differ only in the lower half, so they must end
  // up as one row.
  const Ipv6Bytes stable = v6("2001:db8:1:2::10");
  const Ipv6Bytes temporary = v6("2001:db8:1:2:a5c1:77e:9:1");
  const Ipv6Bytes other = v6("2001:db8:9:9::1");
  ASSERT_TRUE(save(db_, std::vector{stable, other}, event::Timestamp{100}));
  ASSERT_TRUE(save(db_, std::vector{stable, temporary}, event::Timestamp{200}));
  // An empty list neither removes rows nor moves their times: no row shows 300 below.
  ASSERT_TRUE(save(db_, {}, event::Timestamp{300}));

  auto conn = sqlite::Connection::open(db_, SQLITE_OPEN_READONLY).value();
  auto rows =
      conn.prepare("SELECT hex(prefix), last_seen_ms FROM local_networks ORDER BY prefix").value();
  std::vector<std::string> seen;
  ASSERT_TRUE(rows.each_row([&]() -> std::expected<void, sqlite::Error> {
    seen.push_back(rows.get<std::string>(0).value() + "@" +
                   std::to_string(rows.get<std::int64_t>(1).value()));
    return {};
  }));
  // The prefix no longer on an interface stays.
  EXPECT_EQ(seen, (std::vector<std::string>{"20010DB800010002@200", "20010DB800090009@100"}));

  auto set = LocalNetworks::read(db_);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->size(), 2u);
  // This address was never saved; it matches by its first 64 bits, while 1:3 differs in the fourth
  // group.
  EXPECT_TRUE(set->contains(*net::IpAddr::parse("2001:db8:1:2::99")));
  EXPECT_FALSE(set->contains(*net::IpAddr::parse("2001:db8:1:3::99")));
}

TEST_F(LocalNetworksSave, ReadingWithoutTheTableFails) {
  {
    // The block closes this connection before the file is read again.
    auto conn = sqlite::Connection::open(db_, SQLITE_OPEN_READWRITE).value();
    ASSERT_TRUE(conn.execute_batch("DROP TABLE local_networks"));
  }
  auto set = LocalNetworks::read(db_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "no such table: local_networks");
  // Saving does not create the missing table either; SQLite's own message reaches the caller.
  auto saved = save(db_, std::vector{v6("2001:db8::1")}, event::Timestamp{1});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "no such table: local_networks");
}

}  // namespace
}  // namespace sorvanel_core::networks
