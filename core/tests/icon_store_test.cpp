/*
 * Runs the icon store against a real database file and checks which bundles, tools and web domains
 * are due for an icon, how saved icons and sources replace or keep earlier ones, and how a
 * registrable domain is cut from a host name. The fixture writes apps, hosts and flows through one
 * connection while the store reads and writes the same file through its own. What is due depends
 * on the time passed in, so ages are given as offsets from a fixed now.
 */
#include "core/icons/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rules/builtin.h"
#include "core/tests/temp_dir.h"
#include "core/tests/text_rows.h"
#include "core/tests/writer_db.h"

namespace sorvanel_core::icons {
namespace {

using event::Timestamp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kNow = 1'700'000'000'000;
// A day in milliseconds, 24 * 60 * 60 * 1000. Age limits are tried at exactly n days and at one
// millisecond more.
constexpr std::int64_t kDay = 86'400'000;
// Any team but the maker's, so that connections of its programs count towards web domains.
constexpr std::string_view kOtherTeam = "TEAMX12345";

// A database with the schema, a connection standing in for the store
// writer, and the icon store on a connection of its own.
class IconStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema has to exist first, because opening the store creates a file but no tables. The
    // wrapper is needed since a fatal failure inside create() would only leave create() and let
    // SetUp go on.
    ASSERT_NO_FATAL_FAILURE(db_.create());
    auto icons = IconStore::open(db_.path());
    ASSERT_TRUE(icons) << icons.error().message;
    icons_.emplace(std::move(*icons));
  }

  template <typename... Args>
  void exec(std::string_view sql, const Args&... args) {
    db_.exec(sql, args...);
  }

  // The vendor flag has three states: 1 is the vendor's program, 0 is known not to be, and nullopt
  // is stored as NULL for a program not checked yet.
  void app(std::int64_t id, std::string_view team, std::string_view path,
           std::optional<std::int64_t> apple = 0, std::string_view signing = "sig") {
    exec("INSERT INTO apps (id, team_id, signing_id, path, apple) VALUES (?1, ?2, ?3, ?4, ?5)", id,
         team, signing, path, apple);
  }
  std::int64_t host(std::string_view name, std::optional<std::string_view> domain) {
    return db_.host(name, domain);
  }
  // A NULL verdict counts as allowed, just as 'allow' does; 'deny' and 'ask' do not.
  void flow(std::int64_t app_id, std::optional<std::int64_t> host_id, std::int64_t started_ms,
            std::optional<std::string_view> verdict = std::nullopt) {
    exec(
        "INSERT INTO flows (app_id, host_id, protocol, direction, started_ms, host_source, verdict)"
        " VALUES (?1, ?2, 6, 2, ?3, 'observed', ?4)",
        app_id, host_id, started_ms, verdict);
  }
  // `count` allowed connections of app 1 (another team's) to a host of `domain`.
  void visit(std::string_view domain, int count = 1, std::int64_t at = kNow - 1000) {
    // The host name differs from its domain, so a key equal to the bare domain can only come from
    // the domain column.
    const std::int64_t id = host("www." + std::string(domain), domain);
    for (int i = 0; i < count; ++i) flow(1, id, at);
  }
  // Goes around save_web_icon, which may keep an older picture, so a test gets exactly this
  // picture and age.
  void web_icon(std::string_view key, const Bytes& png, std::int64_t fetched_ms) {
    exec("INSERT INTO web_icons (key, png, fetched_ms) VALUES (?1, ?2, ?3)", key, png, fetched_ms);
  }

  // Every row of a query, its columns joined by "|" (NULL as "-").
  std::vector<std::string> rows(std::string_view sql) {
    auto stmt = db_.conn().prepare(sql);
    if (!stmt) {
      ADD_FAILURE() << stmt.error().message;
      // The failure is already recorded; the empty result lets the calling test go on to its own
      // comparison.
      return {};
    }
    return testing::text_rows(*stmt, "-");
  }

  std::vector<std::string> web_keys(std::int64_t now = kNow, std::uint64_t limit = 20) {
    auto keys = icons_->web_keys_to_fetch(Timestamp{now}, limit);
    EXPECT_TRUE(keys) << keys.error().message;
    // After an error this gives an empty list, where value() would throw and hide the message
    // recorded above.
    return keys.value_or(std::vector<std::string>{});
  }

  // Declared before icons_, so the store and its connection are destroyed first.
  testing::WriterDb db_;
  std::optional<IconStore> icons_;
};

TEST(IconStoreOpen, CreatesAMissingFileButNoSchema) {
  testing::TempDir dir;
  auto icons = IconStore::open(dir / "new.db");
  ASSERT_TRUE(icons) << icons.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / "new.db"));
  // Opening does not look for tables, so a file without a schema shows itself only at the first
  // query.
  auto due = icons->bundles_to_fetch(Timestamp{kNow});
  ASSERT_FALSE(due);
  EXPECT_THAT(due.error().message, ::testing::HasSubstr("no such table"));
  EXPECT_FALSE(icons->settings());
}

TEST_F(IconStoreTest, ReadsTheWebsiteIconsSwitch) {
  EXPECT_TRUE(icons_->settings().value().website_icons);
  // Written by path through the settings code and not through the store, so the store that is
  // already open must read the switch again on each call.
  ASSERT_TRUE(settings::save(db_.path(), settings::SettingChange::website_icons(false)));
  EXPECT_FALSE(icons_->settings().value().website_icons);
}

// An icon is due once it is more than 30 days old. New.app and the Helper.app inside it count as
// one bundle, the outermost, and are listed once. A program outside a bundle, or with an empty
// path, never brings one up.
TEST_F(IconStoreTest, BundlesAreDueWithoutAnIconOrThirtyDaysAfterIt) {
  app(1, "", "/Applications/Fresh.app/Contents/MacOS/Fresh");
  app(2, "", "/Applications/Edge.app/Contents/MacOS/Edge");
  app(3, "", "/Applications/Old.app/Contents/MacOS/Old");
  app(4, "", "/Applications/New.app/Contents/MacOS/New");
  app(5, "", "/Applications/New.app/Contents/Helpers/Helper.app/Contents/MacOS/Helper");
  app(6, "", "/usr/bin/curl");
  app(7, "T", "");
  app(8, "", "/Applications/Later.app/Contents/MacOS/Later");
  const Bytes png{1, 2, 3};
  ASSERT_TRUE(icons_->save("/Applications/Fresh.app", png, Timestamp{kNow - 1000}));
  ASSERT_TRUE(icons_->save("/Applications/Edge.app", png, Timestamp{kNow - 30 * kDay}));
  ASSERT_TRUE(icons_->save("/Applications/Old.app", png, Timestamp{kNow - 30 * kDay - 1}));
  // A time later than now gives a negative age, which does not make the icon due.
  ASSERT_TRUE(icons_->save("/Applications/Later.app", png, Timestamp{kNow + kDay}));

  EXPECT_THAT(icons_->bundles_to_fetch(Timestamp{kNow}).value(),
              UnorderedElementsAre("/Applications/Old.app", "/Applications/New.app"));
  // One millisecond later Edge.app is 30 days and 1 ms old and joins the list.
  EXPECT_THAT(icons_->bundles_to_fetch(Timestamp{kNow + 1}).value(),
              UnorderedElementsAre("/Applications/Edge.app", "/Applications/Old.app",
                                   "/Applications/New.app"));
}

TEST_F(IconStoreTest, SaveReplacesAndForgetDropsExactlyEqualPictures) {
  const Bytes generic{9, 9, 9};
  ASSERT_TRUE(icons_->save("/A.app", generic, Timestamp{1}));
  // Replaces the generic picture, so the forget below must leave A.app alone.
  ASSERT_TRUE(icons_->save("/A.app", Bytes{1, 2}, Timestamp{2}));
  ASSERT_TRUE(icons_->save("/B.app", generic, Timestamp{3}));
  // The start of the generic picture but not all of it: it has to survive, which shows that whole
  // pictures are compared.
  ASSERT_TRUE(icons_->save("/C.app", Bytes{9, 9}, Timestamp{4}));
  ASSERT_TRUE(icons_->save("/D.app", Bytes{}, Timestamp{5}));
  EXPECT_THAT(rows("SELECT bundle, hex(png), fetched_ms FROM icons ORDER BY bundle"),
              ElementsAre("/A.app|0102|2", "/B.app|090909|3", "/C.app|0909|4", "/D.app||5"));

  ASSERT_TRUE(icons_->forget(generic));
  EXPECT_THAT(rows("SELECT bundle FROM icons ORDER BY bundle"),
              ElementsAre("/A.app", "/C.app", "/D.app"));
  // Empty is a picture like any other here: it removes D.app alone and does not act as a wildcard.
  ASSERT_TRUE(icons_->forget(Bytes{}));
  EXPECT_THAT(rows("SELECT bundle FROM icons ORDER BY bundle"), ElementsAre("/A.app", "/C.app"));
}

// Only programs with the flag at 0, a path, and no bundle around it are tools. NULL is left out as
// well as 1, so an unchecked program waits until it has been checked.
TEST_F(IconStoreTest, ToolsAreProgramsKnownNotToBeTheVendorsOutsideBundles) {
  app(1, "", "/usr/local/bin/unchecked", std::nullopt);
  app(2, "", "/usr/bin/vendor", 1);
  app(3, "T", "/Applications/X.app/Contents/MacOS/x", 0);
  app(4, "T", "", 0);
  app(5, "", "/opt/homebrew/bin/jq", 0, "jq");
  // The same path under another team and identifier; the path is still listed once.
  app(6, "T", "/opt/homebrew/bin/jq", 0, "other");
  app(7, "", "/opt/homebrew/Cellar/node/20.1.0/bin/node", 0);
  EXPECT_THAT(
      icons_->tools_to_identify(Timestamp{kNow}).value(),
      UnorderedElementsAre("/opt/homebrew/bin/jq", "/opt/homebrew/Cellar/node/20.1.0/bin/node"));
}

// A search without a result holds for one day and a found key for thirty. At a day and 1 ms the
// first is due and the second is not; both limits still hold at exactly their length.
TEST_F(IconStoreTest, ToolsAreTriedAgainAfterADayOrThirtyDaysWithAKey) {
  struct Case {
    const char* path;
    bool found;
    std::int64_t resolved_ms;
    bool due;
  };
  const Case cases[] = {
      {"/bin/never", false, 0, true},
      {"/bin/none-day", false, kNow - kDay, false},
      {"/bin/none-day-and-1", false, kNow - kDay - 1, true},
      {"/bin/key-day-and-1", true, kNow - kDay - 1, false},
      {"/bin/key-30-days", true, kNow - 30 * kDay, false},
      {"/bin/key-30-days-and-1", true, kNow - 30 * kDay - 1, true},
  };
  std::int64_t id = 0;
  std::vector<std::string> due;
  for (const Case& c : cases) {
    app(++id, "", c.path);
    // Zero marks a tool that was never looked up, so no row is saved for it.
    if (c.resolved_ms != 0) {
      const auto found =
          c.found ? std::optional<ToolSource>(ToolSource{"brew", "github.com/x"}) : std::nullopt;
      ASSERT_TRUE(icons_->save_tool(c.path, found, Timestamp{c.resolved_ms}));
    }
    if (c.due) due.emplace_back(c.path);
  }
  EXPECT_THAT(icons_->tools_to_identify(Timestamp{kNow}).value(), UnorderedElementsAreArray(due));
}

// forget_unidentified_tools goes by the NULL key alone, so a row that names a source but has no
// key is dropped too and the tool can be looked up again.
TEST_F(IconStoreTest, NothingFoundIsANullKeyThatTheStartForgets) {
  ASSERT_TRUE(icons_->save_tool("/bin/a", std::nullopt, Timestamp{1}));
  ASSERT_TRUE(
      icons_->save_tool("/bin/b", ToolSource{"brew formula b", "github.com/b"}, Timestamp{2}));
  ASSERT_TRUE(icons_->save_tool("/bin/c", ToolSource{"package without a site", std::nullopt},
                                Timestamp{3}));
  ASSERT_TRUE(
      icons_->save_tool("/bin/d", ToolSource{"brew formula d", "github.com/d"}, Timestamp{4}));
  // A later search without a result wipes the key and source found before, unlike web icons, where
  // an empty answer keeps the old picture.
  ASSERT_TRUE(icons_->save_tool("/bin/d", std::nullopt, Timestamp{5}));
  // NULL prints as "-", so the rows show that an unknown key is NULL while an unknown source is an
  // empty string.
  EXPECT_THAT(rows("SELECT path, key, source, resolved_ms FROM app_icon_sources ORDER BY path"),
              ElementsAre("/bin/a|-||1", "/bin/b|github.com/b|brew formula b|2",
                          "/bin/c|-|package without a site|3", "/bin/d|-||5"));

  ASSERT_TRUE(icons_->forget_unidentified_tools());
  EXPECT_THAT(rows("SELECT path FROM app_icon_sources"), ElementsAre("/bin/b"));
}

// Entries are told apart by signing identifier and path together: one path with two identifiers
// gives two entries, and so does one identifier with two paths. The vendor flag makes no
// difference.
TEST_F(IconStoreTest, AppsOfTeamListsEachProgramOnce) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y", 0, "com.y");
  app(2, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y", 1, "com.y.helper");
  app(3, "OTHER", "/bin/z", 0, "z");
  exec("INSERT INTO apps (team_id, signing_id, path) VALUES (?1, 'com.y', ?2)", kOtherTeam,
       "/Applications/Y.app/Contents/MacOS/Y2");
  EXPECT_THAT(
      icons_->apps_of_team(kOtherTeam).value(),
      UnorderedElementsAre(
          std::pair<std::string, std::string>{"com.y", "/Applications/Y.app/Contents/MacOS/Y"},
          std::pair<std::string, std::string>{"com.y.helper",
                                              "/Applications/Y.app/Contents/MacOS/Y"},
          std::pair<std::string, std::string>{"com.y", "/Applications/Y.app/Contents/MacOS/Y2"}));
  EXPECT_THAT(icons_->apps_of_team("NOBODY").value(), IsEmpty());
}

// Domains come by number of connections in the last day, most first, and those with equal counts
// alphabetically.
TEST_F(IconStoreTest, WebDomainsCountRecentAllowedConnectionsOfOtherTeams) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y");
  app(2, rules::builtin::kMakerTeam, "/Applications/Sorvanel.app/Contents/MacOS/Sorvanel");
  app(3, "", "/usr/local/bin/unsigned");

  visit("busy.com", 3);
  // Two hosts of one domain add up to 2, which puts unsigned.net before the domains with one
  // connection.
  flow(3, host("api.unsigned.net", "unsigned.net"), kNow - 10);
  flow(3, host("cdn.unsigned.net", "unsigned.net"), kNow - 20);
  flow(1, host("agreed.org", "agreed.org"), kNow - 10, "allow");
  // One millisecond inside the day and counted; the next line is exactly a day old and left out in
  // spite of its five connections.
  visit("edge.com", 1, kNow - kDay + 1);
  visit("too-old.com", 5, kNow - kDay);
  flow(1, host("denied.com", "denied.com"), kNow - 10, "deny");
  flow(1, host("asked.com", "asked.com"), kNow - 10, "ask");
  flow(2, host("own-only.com", "own-only.com"), kNow - 10);
  // Listed although only the maker's program went there, whereas own-only.com, visited by the same
  // program, is not.
  flow(2, host("www.sorvanel.app", "sorvanel.app"), kNow - 10);
  // Neither a host without a domain nor a flow without a host gives a key to fetch.
  flow(1, host("localhost", std::nullopt), kNow - 10);
  flow(1, std::nullopt, kNow - 10);

  EXPECT_THAT(web_keys(),
              ElementsAre("busy.com", "unsigned.net", "agreed.org", "edge.com", "sorvanel.app"));
}

TEST_F(IconStoreTest, WebIconsAreStaleAfterThirtyDaysOrSevenWhenEmpty) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y");
  struct Case {
    const char* domain;
    std::optional<Bytes> png;
    std::int64_t fetched_ms;
    bool due;
  };
  // The 8-day picture shows that the 7-day limit applies to empty icons alone.
  const Case cases[] = {
      {"a-none.com", std::nullopt, 0, true},
      {"b-picture-30-days.com", Bytes{1}, kNow - 30 * kDay, false},
      {"c-picture-30-days-and-1.com", Bytes{1}, kNow - 30 * kDay - 1, true},
      {"d-picture-8-days.com", Bytes{1}, kNow - 8 * kDay, false},
      {"e-empty-7-days.com", Bytes{}, kNow - 7 * kDay, false},
      {"f-empty-7-days-and-1.com", Bytes{}, kNow - 7 * kDay - 1, true},
  };
  std::vector<std::string> due;
  for (const Case& c : cases) {
    visit(c.domain);
    if (c.png) web_icon(c.domain, *c.png, c.fetched_ms);
    if (c.due) due.emplace_back(c.domain);
  }
  // Compared in order. Each domain has one connection, so they come alphabetically, and the table
  // has to stay sorted by name for this to hold.
  EXPECT_EQ(web_keys(), due);
}

TEST_F(IconStoreTest, ToolKeysComeFirstAndADomainIsListedOnce) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y");
  app(2, "", "/opt/homebrew/bin/jq");
  app(3, rules::builtin::kMakerTeam, "/usr/local/bin/own-tool");
  app(4, "", "/opt/homebrew/bin/denied");
  app(5, "", "/opt/homebrew/bin/idle");
  app(6, "", "/opt/homebrew/bin/fresh");
  app(7, "", "/opt/homebrew/bin/unknown");
  const std::pair<const char*, const char*> sources[] = {
      {"/opt/homebrew/bin/jq", "example.org"},    {"/usr/local/bin/own-tool", "own.dev"},
      {"/opt/homebrew/bin/denied", "denied.dev"}, {"/opt/homebrew/bin/idle", "idle.dev"},
      {"/opt/homebrew/bin/fresh", "fresh.dev"},
  };
  for (const auto& [path, key] : sources) {
    ASSERT_TRUE(icons_->save_tool(path, ToolSource{"brew", key}, Timestamp{kNow}));
  }
  ASSERT_TRUE(icons_->save_tool("/opt/homebrew/bin/unknown", std::nullopt, Timestamp{kNow}));
  web_icon("fresh.dev", Bytes{1}, kNow - kDay);
  // Flows without a host are enough, since a tool's key comes from its saved source and not from
  // where it connects.
  for (std::int64_t id : {2, 3, 6, 7}) flow(id, std::nullopt, kNow - 10);
  flow(4, std::nullopt, kNow - 10, "deny");
  flow(5, std::nullopt, kNow - kDay);
  visit("busy.com", 5);
  visit("example.org", 1);

  EXPECT_THAT(web_keys(), ElementsAre("example.org", "busy.com"));
}

TEST_F(IconStoreTest, TheLimitCutsToolKeysAndDomainsTogether) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y");
  std::vector<std::string> tools;
  for (int i = 0; i < 15; ++i) {
    const std::string path = "/usr/local/bin/tool" + std::to_string(i);
    const std::string key = "tool" + std::to_string(i) + ".dev";
    // Ids start at 10 to keep clear of app 1, which makes the visits.
    app(10 + i, "", path);
    ASSERT_TRUE(icons_->save_tool(path, ToolSource{"brew", key}, Timestamp{kNow}));
    flow(10 + i, std::nullopt, kNow - 10);
    tools.push_back(key);
  }
  std::vector<std::string> domains;
  for (int i = 0; i < 15; ++i) {
    // Padded to two digits so that alphabetical order is also numeric order; otherwise d10 would
    // come before d2.
    domains.push_back("d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".com");
    visit(domains.back());
  }

  const auto keys = web_keys(kNow, 20);
  // Must stop the test on failure, because the iterators below step 15 places into the list.
  ASSERT_EQ(keys.size(), 20u);
  // With a limit of 20 all 15 tool keys fit, which leaves 5 places for domains. The order among
  // the tools is not checked.
  EXPECT_THAT(std::vector<std::string>(keys.begin(), keys.begin() + 15),
              UnorderedElementsAreArray(tools));
  EXPECT_THAT(std::vector<std::string>(keys.begin() + 15, keys.end()),
              ElementsAre("d00.com", "d01.com", "d02.com", "d03.com", "d04.com"));

  EXPECT_THAT(web_keys(kNow, 0), IsEmpty());
  EXPECT_EQ(web_keys(kNow, 3).size(), 3u);
  // Larger than SQLite's signed 64-bit integers can hold, and it must still mean all 30 keys, not
  // none or an error.
  EXPECT_EQ(web_keys(kNow, UINT64_MAX).size(), 30u);
}

TEST_F(IconStoreTest, AnEmptyWebIconKeepsTheOldPictureAndMovesTheTime) {
  app(1, kOtherTeam, "/Applications/Y.app/Contents/MacOS/Y");
  ASSERT_TRUE(icons_->save_web_icon("kept.com", Bytes{7, 7}, Timestamp{kNow - 40 * kDay}));
  // An empty answer moves the time, so the site is not asked again at once, but leaves the picture
  // {7, 7} in place.
  ASSERT_TRUE(icons_->save_web_icon("kept.com", Bytes{}, Timestamp{kNow}));
  // With no earlier picture the row holds an empty blob, not NULL, as typeof shows.
  ASSERT_TRUE(icons_->save_web_icon("new.com", Bytes{}, Timestamp{kNow}));
  ASSERT_TRUE(icons_->save_web_icon("replaced.com", Bytes{1}, Timestamp{kNow - 1}));
  ASSERT_TRUE(icons_->save_web_icon("replaced.com", Bytes{2}, Timestamp{kNow}));
  EXPECT_THAT(rows("SELECT key, hex(png), typeof(png), fetched_ms FROM web_icons ORDER BY key"),
              ElementsAre("kept.com|0707|blob|" + std::to_string(kNow),
                          "new.com||blob|" + std::to_string(kNow),
                          "replaced.com|02|blob|" + std::to_string(kNow)));

  // Kept pictures wait 30 days, empty ones 7.
  for (std::int64_t later : {7 * kDay + 1, 30 * kDay + 1}) {
    // Connections count for one day only, so each later time needs new ones shortly before it.
    for (const char* domain : {"kept.com", "new.com"}) visit(domain, 1, kNow + later - 10);
  }
  // The limit follows the picture stored, not the last answer: kept.com still has one and waits 30
  // days, while new.com is empty and is due after 7.
  EXPECT_THAT(web_keys(kNow + 7 * kDay + 1), ElementsAre("new.com"));
  EXPECT_THAT(web_keys(kNow + 30 * kDay + 1), ElementsAre("kept.com", "new.com"));
}

TEST(RegistrableDomain, IsATailOfTheNameOrNone) {
  // The result is the public suffix and one label more: co.uk is a suffix, so a.b.example.co.uk
  // gives example.co.uk, and github.io is one too, so me.github.io stays whole. A bare suffix, a
  // single label or an IP address gives nothing. A final dot is dropped and letter case is kept.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"example.com.", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"WWW.Example.COM", "Example.COM"},
      {"me.github.io", "me.github.io"},
      {"co.uk", std::nullopt},
      {"com", std::nullopt},
      {"github.io", std::nullopt},
      {"localhost", std::nullopt},
      {"192.168.1.1", std::nullopt},
      {"192.168.1.1.", std::nullopt},
      {"fe80::1", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    const auto got = registrable_domain(name);
    EXPECT_EQ(got, want) << name;
    if (got) {
      // Borrowed from the name itself.
      EXPECT_GE(got->data(), name.data()) << name;
      // Both ends lie within name, so no lower-cased copy was made, and the result is valid only
      // as long as the text of name is.
      EXPECT_LE(got->data() + got->size(), name.data() + name.size()) << name;
    }
  }
}

}  // namespace
}  // namespace sorvanel_core::icons
