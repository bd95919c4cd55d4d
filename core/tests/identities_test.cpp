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
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.create());
    auto reader = Reader::open(db_.path());
    ASSERT_TRUE(reader) << reader.error().message;
    reader_.emplace(std::move(*reader));
  }
  void exec(std::string_view sql) {
    auto done = db_.conn().execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message;
  }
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

  testing::WriterDb db_;
  std::optional<Reader> reader_;
};

TEST_F(IdentitiesTest, AGroupTakesTheTextsOfItsFirstRowAndIsAppleOnlyWhenAllRowsAre) {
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
  EXPECT_EQ(identities->at(mail), (AppIdentity{mail, std::nullopt, "com.apple.mail",
                                               "/Applications/Mail.app/Contents/MacOS/Mail", true}));
  EXPECT_FALSE(identities->at(AppGroup{"/Applications/A.app"}).apple);
  const AppGroup b = AppGroup::of("B", "com.b", "");
  EXPECT_EQ(identities->at(b), (AppIdentity{b, "B", "com.b", std::nullopt, false}));
}

TEST_F(IdentitiesTest, AppsSeenSpansTheGroupsConnections) {
  exec(
      "INSERT INTO apps (id, team_id, signing_id, path, first_seen_ms, last_seen_ms) VALUES"
      " (1, 'T', 'a', '/Applications/A.app/Contents/MacOS/A', 200, 900),"
      " (2, 'T', 'b', '/Applications/A.app/Contents/MacOS/B', 100, 500),"
      " (3, 'T', 'c', '/usr/local/bin/c', NULL, NULL)");
  auto seen = reader_->apps_seen();
  ASSERT_TRUE(seen) << seen.error().message;
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->at(AppGroup{"/Applications/A.app"}), (Seen{event::Timestamp{100}, event::Timestamp{900}}));
  // A first connection without a last one cannot be read.
  exec("INSERT INTO apps (id, team_id, signing_id, path, first_seen_ms) VALUES (4, '', 'd', '/opt/d', 5)");
  EXPECT_FALSE(reader_->apps_seen());
}

TEST_F(IdentitiesTest, DestinationsSeenAreTheInternetsOnly) {
  exec(
      "INSERT INTO destinations (scope, kind, value, first_seen_ms, last_seen_ms) VALUES"
      " ('internet', 'name', 'example.com', 10, 20), ('internet', 'ip', '2001:db8::1', 30, 40),"
      " ('local', 'name', 'printer', 50, 60), ('internet', 'ip', 'not an address', 1, 2)");
  const auto all = reader_->destination_seen(std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->size(), 2u);
  const Place address = Place::address(*net::IpAddr::parse("2001:db8::1"));
  EXPECT_EQ(all->at(address), (Seen{event::Timestamp{30}, event::Timestamp{40}}));

  const std::vector<std::pair<Place, std::size_t>> cases = {
      {Place::domain("example.com"), 1}, {address, 1}, {Place::host("printer"), 0}, {Place::dns(), 0},
      {Place::discovery(), 0},
  };
  for (const auto& [place, found] : cases) {
    const auto one = reader_->destination_seen(place);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->size(), found) << place.text;
  }
}

TEST_F(IdentitiesTest, BundleIconsWinAndEmptyPicturesAreNone) {
  exec(
      "INSERT INTO icons (bundle, png, fetched_ms) VALUES ('/Applications/A.app', X'0102', 1),"
      " ('/Applications/Empty.app', X'', 1)");
  exec(
      "INSERT INTO web_icons (key, png, fetched_ms) VALUES ('github.com/tool', X'0304', 1),"
      " ('blank.example', X'', 1)");
  exec(
      "INSERT INTO app_icon_sources (path, key, source, resolved_ms) VALUES"
      " ('/usr/local/bin/tool', 'github.com/tool', 'brew', 1),"
      " ('/usr/local/bin/blank', 'blank.example', 'x', 1),"
      " ('/Applications/A.app', 'github.com/tool', 'x', 1)");
  EXPECT_EQ(icon("/Applications/A.app"), (Bytes{1, 2}));
  EXPECT_EQ(icon("/usr/local/bin/tool"), (Bytes{3, 4}));
  EXPECT_EQ(icon("/Applications/Empty.app"), std::nullopt);
  EXPECT_EQ(icon("/usr/local/bin/blank"), std::nullopt);
  EXPECT_EQ(icon("/nowhere"), std::nullopt);
  EXPECT_EQ(web_icon("github.com/tool"), (Bytes{3, 4}));
  EXPECT_EQ(web_icon("blank.example"), std::nullopt);
  EXPECT_EQ(web_icon("missing.example"), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_core::query
