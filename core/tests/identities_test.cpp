/*
 * Checks what a Reader says about programs and destinations: their groups, when they were first
 * and last seen, and their icons. Each test writes plain rows with SQL through the writer's
 * connection and reads them back through the Reader. SetUp opens that Reader before the rows
 * exist, so the answers must come from the tables at the time of the query, not from the time of
 * opening. Timestamps are small made-up milliseconds, so a wrong minimum or maximum shows at once.
 */
#include "core/query/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/writer_db.h"

namespace sorvanel_core::query {
namespace {

using Bytes = std::vector<std::uint8_t>;
using report::Place;

class IdentitiesTest : public ::testing::Test {
 protected:
  // The file has to exist before a Reader can open it. A fatal failure in either step keeps the
  // test body from running, so the tests use reader_ without checking it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.create());
    auto reader = Reader::open(db_.path());
    ASSERT_TRUE(reader) << reader.error().message;
    reader_.emplace(std::move(*reader));
  }
  // A failed statement ends only this helper, not the test that called it; the expectations after
  // it then run against missing rows.
  void exec(std::string_view sql) {
    auto done = db_.conn().execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message;
  }
  // An error and a missing picture both come back as nullopt, but an error also fails the test, so
  // expecting nullopt cannot hide a failed query.
  std::optional<Bytes> icon(std::string_view key) {
    auto got = reader_->icon(key);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  }
  std::optional<Bytes> web_icon(std::string_view key) {
    auto got = reader_->web_icon(key);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  }

  // Declared before reader_, so the reader is destroyed first, while the database it reads is
  // still there.
  testing::WriterDb db_;
  std::optional<Reader> reader_;
};

TEST_F(IdentitiesTest, AGroupTakesTheTextsOfItsFirstRowAndIsAppleOnlyWhenAllRowsAre) {
  // Five rows make three groups. Rows 1 and 2 share Mail.app although their teams differ, rows 3
  // and 4 share A.app, and row 5 has no path to group by.
  exec(
      "INSERT INTO apps (id, team_id, signing_id, path, apple) VALUES"
      " (1, '', 'com.apple.mail', '/Applications/Mail.app/Contents/MacOS/Mail', 1),"
      " (2, 'T', 'com.apple.fetch', '/Applications/Mail.app/Contents/Helpers/Fetch', 1),"
      " (3, 'A', 'com.a', '/Applications/A.app/Contents/MacOS/A', 1),"
      " (4, 'A', 'com.a.helper', '/Applications/A.app/Contents/MacOS/Helper', NULL),"
      " (5, 'B', 'com.b', '', 0)");
  const auto identities = reader_->app_identities();
  ASSERT_TRUE(identities) << identities.error().message;
  ASSERT_EQ(identities->size(), 3u);
  const AppGroup mail{"/Applications/Mail.app"};
  // The texts are row 1's, not those of the Fetch helper in row 2, and its empty team reads as no
  // team.
  EXPECT_EQ(identities->at(mail), (AppIdentity{mail, std::nullopt, "com.apple.mail",
                                               "/Applications/Mail.app/Contents/MacOS/Mail", true}));
  // Row 3 is marked as Apple's but row 4 holds NULL, which counts as no, so one unmarked row
  // decides for the group.
  EXPECT_FALSE(identities->at(AppGroup{"/Applications/A.app"}).apple);
  // Without a path the key is made from the team and signing id; the empty path comes back as
  // nullopt.
  const AppGroup b = AppGroup::of("B", "com.b", "");
  EXPECT_EQ(identities->at(b), (AppIdentity{b, "B", "com.b", std::nullopt, false}));
}

TEST_F(IdentitiesTest, AppsSeenSpansTheGroupsConnections) {
  // The span runs from the lowest first time to the highest last time: min(200, 100) = 100 and
  // max(900, 500) = 900. Row 3 has neither time and gets no entry.
  exec(
      "INSERT INTO apps (id, team_id, signing_id, path, first_seen_ms, last_seen_ms) VALUES"
      " (1, 'T', 'a', '/Applications/A.app/Contents/MacOS/A', 200, 900),"
      " (2, 'T', 'b', '/Applications/A.app/Contents/MacOS/B', 100, 500),"
      " (3, 'T', 'c', '/usr/local/bin/c', NULL, NULL)");
  auto seen = reader_->apps_seen();
  ASSERT_TRUE(seen) << seen.error().message;
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->at(AppGroup{"/Applications/A.app"}), (Seen{event::Timestamp{100}, event::Timestamp{900}}));
  // A program whose last sighting is missing was last seen at its first;
  // the others are read all the same.
  exec("INSERT INTO apps (id, team_id, signing_id, path, first_seen_ms) VALUES (4, '', 'd', '/opt/d', 5)");
  seen = reader_->apps_seen();
  ASSERT_TRUE(seen) << seen.error().message;
  using event::Timestamp;
  // Comparing the whole map also shows that /usr/local/bin/c is still left out.
  EXPECT_EQ(*seen, (std::unordered_map<AppGroup, Seen>{
                       {AppGroup{"/Applications/A.app"}, {Timestamp{100}, Timestamp{900}}},
                       {AppGroup{"/opt/d"}, {Timestamp{5}, Timestamp{5}}}}));
}

TEST_F(IdentitiesTest, DestinationsSeenAreTheInternetsOnly) {
  exec(
      "INSERT INTO destinations (scope, kind, value, first_seen_ms, last_seen_ms) VALUES"
      " ('internet', 'name', 'example.com', 10, 20), ('internet', 'ip', '2001:db8::1', 30, 40),"
      " ('internet', 'name', 'EXAMPLE.COM', 5, 15),"
      " ('local', 'name', 'printer', 50, 60), ('internet', 'ip', 'not an address', 1, 2),"
      " ('unknown', 'name', 'example.net', 70, 80), ('internet', 'name', 'Example.Net', 75, 90)");
  // The DNS and discovery classes have no rows: their traffic tells. DNS was
  // rolled up in hour 0 and seen raw two hours later; a multicast flow
  // reported no bytes.
  exec(
      "INSERT INTO apps (id, team_id, signing_id, path) VALUES (1, '', '', '/usr/bin/dig');"
      "INSERT INTO ips (id, addr) VALUES (1, x'08080808'), (2, x'e00000fb');"
      "INSERT INTO flows (id, app_id, ip_id, port, protocol, direction, started_ms, host_source)"
      " VALUES (1, 1, 1, 53, 17, 2, 7200000, 'unknown'), (2, 1, 2, 5353, 17, 2, 500, 'unknown'),"
      " (3, 1, 1, 443, 6, 2, 90, 'unknown');"
      "INSERT INTO traffic VALUES (1, 7205000, 10, 10), (3, 99999999, 1, 1);"
      "INSERT INTO traffic_hourly (hour_ms, app_id, ip_id, port, flows, last_started_ms, bytes_in,"
      " bytes_out) VALUES (0, 1, 1, 53, 1, 3000, 5, 5)");
  const auto all = reader_->destination_seen(std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  // Seven rows leave three places: the two spellings of example.com merge, as do those of
  // example.net, whose row of unknown scope counts too. The local printer is left out, and the
  // value that is no address is skipped without failing the query.
  EXPECT_EQ(all->size(), 3u);
  const Place address = Place::address(*net::IpAddr::parse("2001:db8::1"));
  EXPECT_EQ(all->at(address), (Seen{event::Timestamp{30}, event::Timestamp{40}}));
  // Spellings in other letter cases are one destination.
  EXPECT_EQ(all->at(Place::domain("example.com")),
            (Seen{event::Timestamp{5}, event::Timestamp{20}}));
  EXPECT_EQ(all->at(Place::domain("example.net")), (Seen{event::Timestamp{70}, event::Timestamp{90}}));

  // Asking for one place must agree with the full map, whatever the letter case. DNS and discovery
  // are answered only here. DNS starts at the rolled-up hour, 0, and ends at the raw row, 7205000;
  // flow 3 goes to the same address on port 443, so its row at 99999999 does not count. Discovery
  // has no traffic rows, so both its times are the flow's start, 500.
  const std::vector<std::pair<Place, std::optional<Seen>>> cases = {
      {Place::domain("example.com"), Seen{event::Timestamp{5}, event::Timestamp{20}}},
      {Place::domain("Example.Com"), Seen{event::Timestamp{5}, event::Timestamp{20}}},
      {address, Seen{event::Timestamp{30}, event::Timestamp{40}}},
      {Place::host("printer"), std::nullopt},
      // Reached by its name without an address, and with one later.
      {Place::domain("example.net"), Seen{event::Timestamp{70}, event::Timestamp{90}}},
      {Place::dns(), Seen{event::Timestamp{0}, event::Timestamp{7205000}}},
      {Place::discovery(), Seen{event::Timestamp{500}, event::Timestamp{500}}},
  };
  for (const auto& [place, want] : cases) {
    const auto one = reader_->destination_seen(place);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->size(), want ? 1u : 0u) << place.text;
    // The size is checked again because a failed EXPECT does not stop the loop, and begin() of an
    // empty map must not be dereferenced.
    if (want && one->size() == 1) {
      EXPECT_EQ(one->begin()->second, *want) << place.text;
    }
  }
}

TEST_F(IdentitiesTest, BundleIconsWinAndEmptyPicturesAreNone) {
  exec(
      "INSERT INTO icons (bundle, png, fetched_ms) VALUES ('/Applications/A.app', X'0102', 1),"
      " ('/Applications/Empty.app', X'', 1)");
  exec(
      "INSERT INTO web_icons (key, png, fetched_ms) VALUES ('github.com/tool', X'0304', 1),"
      " ('blank.example', X'', 1)");
  // Each row leads from a program's path to a key in web_icons. A.app gets one as well, although
  // it has a picture of its own.
  exec(
      "INSERT INTO app_icon_sources (path, key, source, resolved_ms) VALUES"
      " ('/usr/local/bin/tool', 'github.com/tool', 'brew', 1),"
      " ('/usr/local/bin/blank', 'blank.example', 'x', 1),"
      " ('/Applications/A.app', 'github.com/tool', 'x', 1)");
  // The bundle's own bytes win over the linked ones, which would be 3, 4.
  EXPECT_EQ(icon("/Applications/A.app"), (Bytes{1, 2}));
  EXPECT_EQ(icon("/usr/local/bin/tool"), (Bytes{3, 4}));
  EXPECT_EQ(icon("/Applications/Empty.app"), std::nullopt);
  // The link is found, but it ends at an empty picture, which counts as none.
  EXPECT_EQ(icon("/usr/local/bin/blank"), std::nullopt);
  EXPECT_EQ(icon("/nowhere"), std::nullopt);
  EXPECT_EQ(web_icon("github.com/tool"), (Bytes{3, 4}));
  EXPECT_EQ(web_icon("blank.example"), std::nullopt);
  EXPECT_EQ(web_icon("missing.example"), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_core::query
