/*
 * Runs `load_page` on a database seeded with three connections and one website icon, and checks
 * what comes back: the page's data, or a skip when a newer load has begun, the page has no queries
 * or the database is missing. A load is current while its generation equals the shared counter, so
 * the fixture's `load` raises the counter and passes the new value on. The remaining tests give
 * hand-made values to the functions that shape app rows, country totals and icon keys, with no
 * database.
 */
#include "ui/load/page_load.h"

#include <gtest/gtest.h>

#include "core/icons/store.h"
#include "ui/tests/fixture_db.h"

namespace Sorvanel::load {
namespace {

using state::Page;
using state::TimeWindow;
using Kind = Page::Kind;
using testing::kNow;

constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";
constexpr const char* kCurl = "/usr/bin/curl";

class PageLoadTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    connection(1, kMail, "imap.mail.example.com", "198.51.100.7", kNow - 120'000, 9'000, 1'000);
    connection(2, kMail, "www.example.com", "198.51.100.8", kNow - 60'000, 4'000, 500);
    connection(3, kCurl, "cdn.example.com", "203.0.113.9", kNow - 30'000, 2'000, 200);
    auto icons = sorvanel_core::icons::IconStore::open(database());
    ASSERT_TRUE(icons);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    // Saved under the registrable domain, which the three host names above (imap.mail, www and
    // cdn) share, so one icon serves them all.
    ASSERT_TRUE(icons->save_web_icon("example.com", png, Timestamp{kNow}));
    pool_ = std::make_unique<ReaderPool>(database());
  }

  LoadResult load(const Page& page, TimeWindow window = TimeWindow::Hour) {
    // `fetch_add` returns the old value, so the sum is what the counter now holds: the first call
    // moves it from 0 to 1 and loads as generation 1. Without the + 1 each load would look
    // overtaken from the start.
    const std::uint64_t generation = counter_.fetch_add(1) + 1;
    return load_page(page, window, generation, counter_, *pool_, context_);
  }

  std::atomic<std::uint64_t> counter_{0};
  std::unique_ptr<ReaderPool> pool_;
  // A fixed clock keeps the seeded connections inside the hour window. The empty second member
  // leaves the map without a country table.
  LoadContext context_{[] { return Timestamp{kNow}; }, {}};
};

TEST_F(PageLoadTest, EveryPageReadsItsData) {
  const std::string mail = sorvanel_core::query::AppGroup::of("", "", kMail).text;
  struct Case {
    Page page;
    // Index of the alternative the page data variant must hold for this page.
    std::size_t variant;
  };
  const Case cases[] = {
      {Page::of(Kind::Overview), 0},
      {Page::of(Kind::Apps), 1},
      {Page::app_page(mail), 2},
      {Page::of(Kind::Destinations), 3},
      {Page::destination(Place::domain("example.com")), 4},
      {Page::of(Kind::WorldMap), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(state::page_key(c.page.kind)));
    LoadResult result = load(c.page);
    ASSERT_TRUE(std::holds_alternative<Loaded>(result))
        << (std::holds_alternative<Error>(result) ? std::get<Error>(result).message : "skipped");
    const Loaded& loaded = std::get<Loaded>(result);
    ASSERT_EQ(loaded.data.index(), c.variant);
    // Two programs made the three connections, and each is identified once.
    EXPECT_EQ(loaded.identities.size(), 2u);
    // The one stored website icon comes with every page that names its domain.
    EXPECT_EQ(loaded.web_icons.contains("example.com"), c.variant != 5);
  }

  const Loaded overview = std::get<Loaded>(load(Page::of(Kind::Overview)));
  const auto& o = std::get<page_data::Overview>(overview.data);
  ASSERT_EQ(o.apps.size(), 2u);
  // Mail's two connections add up to 14,500 bytes against 2,200 for curl.
  EXPECT_EQ(o.apps[0].traffic.group.text, mail);  // most bytes first
  EXPECT_EQ(o.apps[0].places, 1u);                 // one registrable domain
  // The larger figure of connection 1 alone: neither its own 1,000 bytes nor the 4,000 of
  // connection 2, a minute later, are added to it.
  EXPECT_EQ(o.report.peak, 9'000u);

  const Loaded app = std::get<Loaded>(load(Page::app_page(mail)));
  const auto& a = std::get<page_data::App>(app.data);
  ASSERT_TRUE(a.seen);
  EXPECT_EQ(a.detail.recent.size(), 2u);
  EXPECT_EQ(a.detail.rate.size(), 60u);
  EXPECT_EQ(a.detail.last_slot, 353'140'023);
  EXPECT_EQ(a.detail.report.peak, 9'000u);

  // The map without a country table is empty.
  EXPECT_TRUE(std::get<page_data::WorldMap>(std::get<Loaded>(load(Page::of(Kind::WorldMap))).data).countries.empty());
}

TEST_F(PageLoadTest, PagesWithoutQueriesStillOpenTheReaders) {
  for (Kind kind : {Kind::Timeline, Kind::Firewall, Kind::Settings}) {
    EXPECT_TRUE(std::holds_alternative<Skipped>(load(Page::of(kind))));
  }
  // A skip alone would not show whether the readers were opened, so the pool's own count is
  // checked after the three loads.
  EXPECT_EQ(pool_->pooled(), 3u);
}

TEST_F(PageLoadTest, AnOvertakenLoadIsSkipped) {
  // The counter is already at 7 when generation 6 starts, so that load is stale before it begins.
  counter_ = 7;
  EXPECT_TRUE(std::holds_alternative<Skipped>(load_page(Page::of(Kind::Apps), TimeWindow::Hour, 6, counter_, *pool_, context_)));
  // Overtaken while its queries run: nothing of it comes back.
  LoadContext racing = context_;
  // The clock is read during the load, so raising the counter here acts as a newer page request at
  // that moment: the load starts as generation 7, the counter goes to 8, and the finished result
  // must be dropped.
  racing.now = [this] {
    ++counter_;
    return Timestamp{kNow};
  };
  EXPECT_TRUE(std::holds_alternative<Skipped>(load_page(Page::of(Kind::Apps), TimeWindow::Hour, counter_.load(),
                                                        counter_, *pool_, racing)));
}

TEST_F(PageLoadTest, ADatabaseNotReadyIsSkipped) {
  ReaderPool missing(folder_ / "missing.db");
  // Generation 0 matches the untouched counter, so only the missing database can cause this skip.
  EXPECT_TRUE(std::holds_alternative<Skipped>(
      load_page(Page::of(Kind::Overview), TimeWindow::Hour, 0, counter_, missing, context_)));
}

TEST(AppRows, GroupsWithoutTrafficFollowWithZeroLists) {
  using sorvanel_core::query::AppGroup;
  std::vector<AppTraffic> traffic = {{AppGroup{"b"}, {5, 0}, {1, 0}}, {AppGroup{"a"}, {1, 0}, {0, 0}}};
  // "z" and "c" have places but no traffic, so they come after "b" and "a". An unordered map has
  // no fixed order, so `app_rows` must sort them itself for "c" (2 places) to come before "z" (1).
  std::unordered_map<AppGroup, std::uint64_t> places = {{AppGroup{"b"}, 3}, {AppGroup{"z"}, 1}, {AppGroup{"c"}, 2}};
  std::unordered_map<AppGroup, std::vector<std::string>> domains = {{AppGroup{"b"}, {"x.com", "y.com"}}};
  std::unordered_map<AppGroup, Seen> seen = {{AppGroup{"c"}, Seen{Timestamp{1}, Timestamp{2}}}};
  const auto rows = app_rows(traffic, places, domains, seen, 2);
  ASSERT_EQ(rows.size(), 4u);
  const char* order[] = {"b", "a", "c", "z"};
  const std::uint64_t counts[] = {3, 0, 2, 1};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].row.traffic.group.text, order[i]);
    EXPECT_EQ(rows[i].row.places, counts[i]);
  }
  EXPECT_EQ(rows[0].top_domains, (std::vector<std::string>{"x.com", "y.com"}));
  // The last argument above, 2, is the number of buckets: a row without traffic still gets a list
  // of that length, filled with zeros.
  EXPECT_EQ(rows[2].row.traffic.bytes_in_by_bucket, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_TRUE(rows[2].seen.has_value());
  EXPECT_FALSE(rows[0].seen.has_value());
}

TEST(CountryTotals, SumsPerCountryMostBytesFirst) {
  using sorvanel_core::report::MapTraffic;
  const auto ip = [](const char* text) { return *sorvanel_core::net::IpAddr::parse(text); };
  // The .2.x addresses are Norway's: 10 + 50 in and 0 + 5 out. "b.com" also has a row in Sweden,
  // so one domain may be split between countries. The last row has the most bytes but no country,
  // and is left out.
  const std::vector<MapTraffic> rows = {
      {{"mail"}, Place::domain("a.com"), 10, 0, ip("192.0.2.1")},
      {{"curl"}, Place::domain("b.com"), 50, 5, ip("192.0.2.2")},
      {{"mail"}, Place::domain("b.com"), 1, 1, ip("198.51.100.1")},
      {{"mail"}, Place::domain("c.com"), 99, 99, ip("203.0.113.1")},
  };
  const CountryLookup lookup = [](const sorvanel_core::net::IpAddr& a) -> std::optional<Country> {
    const std::string text = a.to_string();
    if (text.starts_with("192.0.2.")) return Country{"NO", 10, 60, "Norway"};
    if (text.starts_with("198.51.100.")) return Country{"SE", 15, 62, "SE"};
    return std::nullopt;
  };
  const auto countries = country_totals(rows, lookup);
  ASSERT_EQ(countries.size(), 2u);
  EXPECT_EQ(countries[0].country.code, "NO");
  EXPECT_EQ(countries[0].bytes_in, 60u);
  EXPECT_EQ(countries[0].bytes_out, 5u);
  ASSERT_EQ(countries[0].places.size(), 2u);
  EXPECT_EQ(countries[0].places[0].first, Place::domain("b.com"));
  // Apps are ranked by both directions together: curl's 50 + 5 comes before mail's 10.
  EXPECT_EQ(countries[0].apps[0], (std::pair<std::string, std::uint64_t>{"curl", 55}));
  // Without a lookup no row can be placed, so the result is empty.
  EXPECT_TRUE(country_totals(rows, {}).empty());
}

TEST(WebsiteIconKeys, ByPage) {
  using sorvanel_core::report::DestinationGroup;
  ReportData report;
  report.report.groups = {DestinationGroup::make(Place::domain("a.com"), {}, 1),
                          DestinationGroup::make(Place::host("printer"), {}, 1),
                          DestinationGroup::make(Place::domain("a.com"), {}, 1)};
  DetailData detail{report, {}, {}, {}, 0};
  // The first recent entry keeps its empty domain and adds no key; the second adds "b.com" after
  // the keys of the groups.
  detail.recent.resize(2);
  detail.recent[1].domain = "b.com";
  AppRow with_domains;
  // Only the first of an app's top domains becomes a key, so "d.com" is not expected below.
  with_domains.top_domains = {"c.com", "d.com"};
  CountryTraffic country;
  country.places = {{Place::domain("e.com"), 1}, {Place::host("h"), 1}};

  const std::vector<std::pair<PageData, std::vector<std::string>>> cases = {
      {page_data::Overview{report, {}}, {"a.com", "a.com"}},
      {page_data::Destinations{report}, {"a.com", "a.com"}},
      {page_data::Apps{{AppRow{}, with_domains}}, {"c.com"}},
      {page_data::App{std::nullopt, detail}, {"a.com", "a.com", "b.com"}},
      {page_data::Destination{detail}, {"a.com", "a.com", "b.com"}},
      {page_data::WorldMap{{country}}, {"e.com"}},
  };
  // The vectors are compared in order and with repeats: "a.com" stays twice because two groups
  // name it, while the hosts "printer" and "h" give no key.
  for (const auto& [data, keys] : cases) EXPECT_EQ(website_icon_keys(data), keys) << data.index();
}

}  // namespace
}  // namespace Sorvanel::load
