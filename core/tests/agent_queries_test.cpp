/*
 * Checks which destinations a reader lists for a group of programs, and the settings it returns,
 * against a database file filled through a second connection. The fixture creates the schema and
 * three apps before it opens the reader, and the flow rows then point at those apps by id. Tests
 * store hosts, addresses and flows with the small helpers and compare the ordered list that
 * sites() returns. The last test does without the fixture and uses a database that has no tables,
 * to see how errors come back.
 */
#include "core/query/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/temp_dir.h"
#include "core/tests/writer_db.h"

namespace sorvanel_core::query {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

// The first two paths lie below the directory that kMailGroup names and the third does not, so a
// query for the group has to cover apps 1 and 2 and leave out app 3.
constexpr std::string_view kMail = "/Applications/Mail.app/Contents/MacOS/Mail";
constexpr std::string_view kMailHelper = "/Applications/Mail.app/Contents/Helpers/Fetch";
constexpr std::string_view kOther = "/usr/local/bin/other";
const AppGroup kMailGroup{"/Applications/Mail.app"};

// A database with the schema, apps 1 and 2 (one program) and app 3 (another),
// a connection standing in for the store writer, and a reader.
class AgentQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT inside create() returns only from create(); the wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(db_.create());
    exec(
        "INSERT INTO apps (id, team_id, signing_id, path) VALUES (1, 'T', 'mail', ?1),"
        " (2, 'T', 'fetch', ?2), (3, '', 'other', ?3)",
        kMail, kMailHelper, kOther);
    auto reader = Reader::open(db_.path());
    ASSERT_TRUE(reader) << reader.error().message;
    reader_.emplace(std::move(*reader));
  }

  template <typename... Args>
  void exec(std::string_view sql, const Args&... args) {
    db_.exec(sql, args...);
  }
  std::int64_t host(std::string_view name, std::optional<std::string_view> domain) {
    return db_.host(name, domain);
  }
  // An address that is already stored inserts nothing, so the id comes from a lookup by addr; the
  // last inserted row id would belong to some other row.
  std::int64_t ip(const Bytes& addr) {
    exec("INSERT INTO ips (addr) VALUES (?1) ON CONFLICT (addr) DO NOTHING", addr);
    return db_.id_of("SELECT id FROM ips WHERE addr = ?1", addr);
  }

  // The defaults give one outbound flow of app 1 to port 443 with neither host nor address, so a
  // test names only the fields it is about. An empty optional is stored as NULL.
  struct Flow {
    std::int64_t app = 1;
    std::optional<std::int64_t> host = std::nullopt;
    std::optional<std::int64_t> ip = std::nullopt;
    std::optional<std::int64_t> port = 443;
    std::int64_t direction = 2;
    int count = 1;
  };
  void flows(const Flow& f) {
    for (int i = 0; i < f.count; ++i) {
      // Rows share one start time, so start times cannot decide the order of a result.
      exec(
          "INSERT INTO flows (app_id, ip_id, host_id, port, protocol, direction, started_ms,"
          " host_source) VALUES (?1, ?2, ?3, ?4, 6, ?5, 1000, 'observed')",
          f.app, f.ip, f.host, f.port, f.direction);
    }
  }
  // `count` outbound flows of the mail program to a host.
  void reach(std::string_view name, std::optional<std::string_view> domain, int count) {
    flows({.host = host(name, domain), .count = count});
  }

  std::vector<std::string> sites(std::uint64_t limit = 10, const AppGroup& group = kMailGroup) {
    auto got = reader_->app_destinations(group, limit);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after an error the
    // caller gets an empty list.
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::vector<std::string>{});
  }

  // Declared before the reader and so destroyed after it.
  testing::WriterDb db_;
  std::optional<Reader> reader_;
};

TEST_F(AgentQueriesTest, AGroupWithoutProgramsHasNoSites) {
  reach("mail.example.com", "example.com", 2);
  EXPECT_THAT(sites(10, AppGroup{"/Applications/Nothing.app"}), IsEmpty());
  EXPECT_THAT(sites(0), IsEmpty());
}

TEST_F(AgentQueriesTest, LeavesOutInboundAndNameServiceFlows) {
  // Flows that must be left out are stored nine times, so counting them by mistake would put them
  // ahead of the two single flows that are expected.
  const std::int64_t dns = host("dns.example.net", "example.net");
  flows({.host = dns, .port = 53, .count = 9});
  flows({.host = dns, .port = 853, .count = 9});
  flows({.host = host("printer.local", std::nullopt), .port = 5353, .count = 9});
  flows({.host = host("inbound.example.org", "example.org"), .direction = 1, .count = 9});
  // An unknown port is not a name service port. In SQL, NULL NOT IN (53) is NULL and not true, so
  // a plain filter would lose this flow.
  flows({.host = host("noport.example.io", "example.io"), .port = std::nullopt});
  flows({.host = host("any.example.dev", "example.dev"), .direction = 0});
  flows({.count = 9});
  flows({.app = 3, .host = host("elsewhere.example.com", "example.com"), .count = 9});
  EXPECT_THAT(sites(), ElementsAre("example.dev", "example.io"));
}

TEST_F(AgentQueriesTest, MergesHostsOfOneDomainAcrossTheGroupsPrograms) {
  reach("imap.example.com", "example.com", 2);
  flows({.app = 2, .host = host("smtp.example.com", "example.com"), .count = 2});
  // One host reached through two addresses is one site.
  const std::int64_t cdn = host("cdn.busy.net", "busy.net");
  flows({.host = cdn, .ip = ip({1, 2, 3, 4}), .count = 2});
  flows({.host = cdn, .ip = ip({1, 2, 3, 5}), .count = 1});
  // So is a domain in other letter cases.
  flows({.host = host("MX.Busy.NET", "Busy.NET"), .count = 2});
  reach("intranet", std::nullopt, 1);
  // busy.net has 2 + 1 + 2 = 5 flows and example.com 2 + 2 = 4. Were Busy.NET kept apart, busy.net
  // would have 3 and come second. A host without a domain is listed under its own name.
  EXPECT_THAT(sites(), ElementsAre("busy.net", "example.com", "intranet"));
}

TEST_F(AgentQueriesTest, BareAddressesComeAfterEveryNamedSiteAsText) {
  flows({.ip = ip({10, 0, 0, 7}), .count = 9});
  flows({.ip = ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), .count = 5});
  // Not an address: left out, so the list comes back shorter.
  flows({.ip = ip({1, 2, 3, 4, 5}), .count = 7});
  reach("mail.example.com", "example.com", 1);
  // One flow to a named site still goes before nine to an address; counts order the sites only
  // within each of the two kinds.
  EXPECT_THAT(sites(), ElementsAre("example.com", "10.0.0.7", "2001:db8::1"));
}

TEST_F(AgentQueriesTest, KeepsTheMostUsedSitesUpToTheLimitTiesByName) {
  reach("a.one.com", "one.com", 1);
  reach("b.four.com", "four.com", 4);
  reach("c.two-b.com", "two-b.com", 2);
  reach("d.two-a.com", "two-a.com", 2);
  reach("e.three.com", "three.com", 3);
  // The limit cuts between two sites with two flows each. two-b.com was stored first, so insertion
  // order would give the wrong one.
  EXPECT_THAT(sites(3), ElementsAre("four.com", "three.com", "two-a.com"));
  // This limit does not fit SQLite's signed 64-bit integer, yet it has to return all five sites.
  EXPECT_THAT(sites(UINT64_MAX),
              ElementsAre("four.com", "three.com", "two-a.com", "two-b.com", "one.com"));
}

TEST_F(AgentQueriesTest, SettingsAreReadThroughTheReader) {
  EXPECT_EQ(reader_->settings().value(), settings::Settings{});
  // Both saves go through the path after the reader was opened, and the second must leave the
  // setting of the first as it is.
  ASSERT_TRUE(settings::save(db_.path(), settings::SettingChange::limit_prompts(false)));
  ASSERT_TRUE(settings::save(db_.path(), settings::SettingChange::of(settings::Appearance::Dark)));
  const auto read = reader_->settings();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->limit_prompts);
  EXPECT_EQ(read->appearance, settings::Appearance::Dark);
  EXPECT_EQ(*read, settings::Settings::read(db_.conn()).value());
}

TEST(AgentQueries, ErrorsComeBackUnchanged) {
  testing::TempDir dir;
  const auto path = dir / "empty.db";
  ASSERT_TRUE(sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  auto reader = Reader::open(path);
  // Opening succeeds without any tables; the error appears only once a query needs one.
  ASSERT_TRUE(reader) << reader.error().message;
  const auto sites = reader->app_destinations(kMailGroup, 3);
  ASSERT_FALSE(sites);
  EXPECT_THAT(sites.error().message, ::testing::HasSubstr("no such table"));
  EXPECT_FALSE(reader->settings());
}

}  // namespace
}  // namespace sorvanel_core::query
