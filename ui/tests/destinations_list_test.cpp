// The Destinations list: internet rows only, its filters (the search
// trimmed), its orders with their ties, the clickable rows, the count label
// and the row cache.
#include "ui/views/destinations.h"

#include <gtest/gtest.h>

#include "ui/format/format.h"

namespace Sorvanel::views::destinations {
namespace {

using sorvanel_core::net::IpAddr;
using sorvanel_core::query::AppGroup;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::query::Seen;
using sorvanel_core::report::AppShare;
using sorvanel_core::report::Scope;

// A fixed clock, so that ages given in milliseconds land exactly on the limits under test.
constexpr std::int64_t kNow = 1'765'700'123'456;

// One row of test data. The defaults let a case name only what it is about: no traffic, no
// programs, no sighting, and internet scope.
struct Destination {
  Place place;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::vector<std::string> apps = {};
  std::optional<std::int64_t> first = std::nullopt;  // ms before now
  std::optional<std::int64_t> last = std::nullopt;
  Scope scope = Scope::Internet;
};

struct Data {
  std::vector<DestinationGroup> groups;
  SeenMap seen;
  load::Identities identities;

  // Turns the short rows into the three inputs the list works on: the groups, the sightings and
  // the identities. Positions in groups follow the order of the destinations given, which is what
  // the expected positions and the ties refer to.
  explicit Data(const std::vector<Destination>& destinations) {
    // Programs by path: "/Applications/X.app/..." are named X; paths under
    // /System/ are the vendor's services.
    for (const Destination& d : destinations) {
      DestinationGroup g = DestinationGroup::make(d.place, d.scope, 2);
      // Download lies in the first bucket and upload in the second, so an order by bytes comes out
      // right only when it adds up the buckets: the first bucket alone would show each upload as
      // 0.
      g.bytes_in_by_bucket = {d.in, 0};
      g.bytes_out_by_bucket = {0, d.out};
      for (const std::string& app : d.apps) {
        g.apps.push_back(AppShare{AppGroup{app}, 1, 1});
        identities[AppGroup{app}] =
            AppIdentity{AppGroup{app}, std::nullopt, std::nullopt, app, app.starts_with("/System/")};
      }
      // A row without a first age gets no entry in the map and counts as undated. Without a last
      // age the last sighting equals the first; ages 1000 and 10 give kNow - 1000 and kNow - 10.
      if (d.first) seen[d.place] = Seen{{kNow - *d.first}, {kNow - d.last.value_or(*d.first)}};
      groups.push_back(std::move(g));
    }
  }
  // The context points into this object, so it must not outlive it. A copy of the data has to make
  // its own context, as the filter test does with its changed copy.
  Context context() const { return {&identities, &seen, kNow}; }
  std::vector<std::string> labels(const std::vector<std::size_t>& order) const {
    std::vector<std::string> out;
    for (std::size_t p : order) out.push_back(format::place_label(groups[p].place));
    return out;
  }
};

// The positions 0 to n - 1 in data order, so all(4) is {0, 1, 2, 3}: the unsorted input, and also
// the expected result where nothing tells the rows apart.
std::vector<std::size_t> all(std::size_t n) {
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  return p;
}

const char* const kMail = "/Applications/Mail.app/Contents/MacOS/Mail";
const char* const kSafari = "/Applications/Safari.app/Contents/MacOS/Safari";
const char* const kDaemon = "/System/Library/PrivateFrameworks/Sync.framework/syncd";

TEST(DestinationsOrder, EveryKeyInItsNaturalOrderAndReversedWithItsTies) {
  const Data data({
      {Place::domain("example.com"), 500, 5, {kMail}, 1000, 10},
      {Place::domain("Apple.com"), 900, 5, {kMail, kSafari}, 5000, 1},
      {Place::address(*IpAddr::parse("198.51.100.7")), 500, 9},
      {Place::host("APPLE.com"), 20, 1, {kSafari}, 3000, 3000},
  });
  const struct {
    const char* what;
    SortState sort;
    std::vector<std::string> labels;
  } cases[] = {
      {"download", {2, 1, 0}, {"Apple.com", "example.com", "198.51.100.7", "APPLE.com"}},
      {"download reversed", {2, 0, 0}, {"APPLE.com", "198.51.100.7", "example.com", "Apple.com"}},
      {"upload", {3, 1, 0}, {"198.51.100.7", "example.com", "Apple.com", "APPLE.com"}},
      // Labels equal in lower case (a domain and a host here) are one key
      // and keep data order.
      {"name", {0, 0, 1}, {"198.51.100.7", "Apple.com", "APPLE.com", "example.com"}},
      {"name reversed", {0, 1, 1}, {"example.com", "APPLE.com", "Apple.com", "198.51.100.7"}},
      {"apps", {1, 1, 0}, {"Apple.com", "example.com", "APPLE.com", "198.51.100.7"}},
      // The address has no sighting: last, then first.
      {"first seen", {4, 1, 0}, {"example.com", "APPLE.com", "Apple.com", "198.51.100.7"}},
      {"first seen reversed", {4, 0, 0}, {"198.51.100.7", "Apple.com", "APPLE.com", "example.com"}},
      {"last seen", {5, 1, 0}, {"Apple.com", "example.com", "APPLE.com", "198.51.100.7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data.labels(sort_rows(all(data.groups.size()), data.groups, data.seen, c.sort)), c.labels) << c.what;
  }
  // Without a seen map every row is undated and keeps data order.
  EXPECT_EQ(sort_rows(all(4), data.groups, {}, {4, 1, 0}), all(4));
}

// Cases list the positions kept, in data order. Row 6 is local and is missing from each of them,
// whatever the switches say.
TEST(DestinationsFilter, EachSwitchAndTheSearch) {
  const Data data({
      {.place = Place::domain("mail.example.com"), .apps = {kSafari}, .first = 86'399'999},
      {.place = Place::domain("example.org"), .apps = {kMail}, .first = 86'400'000},
      {.place = Place::domain("icloud.com"), .apps = {kDaemon}},
      {.place = Place::domain("apple.com"), .apps = {kDaemon, "/opt/unknown"}},
      {.place = Place::host("printer"), .apps = {}},
      {.place = Place::address(*IpAddr::parse("203.0.113.9")), .apps = {kDaemon}},
      {.place = Place::domain("local.example"), .apps = {kMail}, .scope = Scope::Local},
  });
  Data known = data;
  // apple.com was reached by a system service and by this program. With the identity gone the list
  // cannot tell whose program it is, and the row must stay when Apple-only rows are hidden;
  // icloud.com and the address, reached by the service alone, go.
  known.identities.erase(AppGroup{"/opt/unknown"});
  // The switches stand in the order new, hide Apple-only, missing domain name. New means younger
  // than 86'400'000 ms: row 0 is one millisecond below and stays, row 1 is exactly a day old and
  // goes, and undated rows go too. The host "printer" does not count as missing a domain name.
  const struct {
    const char* what;
    const char* search;
    Filters filters;
    std::vector<std::size_t> kept;
  } cases[] = {
      {"internet rows only", "", {}, {0, 1, 2, 3, 4, 5}},
      // By label, and by the name of a program that reached it.
      {"mail", "mail", {}, {0, 1}},
      {"new: one millisecond short of a day", "", {true, false, false}, {0}},
      // A program missing from the identities keeps its destination; one
      // without programs passes.
      {"hide Apple-only", "", {false, true, false}, {0, 1, 3, 4}},
      {"missing domain name: addresses only", "", {false, false, true}, {5}},
      {"no match", "nothing", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matching_rows(known.groups, c.search, c.filters, known.context()), c.kept) << c.what;
  }
  // With an empty identity map a search finds labels only, and nothing is
  // hidden as Apple-only.
  const load::Identities empty;
  // Same rows and sightings, but no identities: "safari" is only a program's name here, never part
  // of a label, so the search finds nothing.
  const Context bare{&empty, &known.seen, kNow};
  EXPECT_EQ(matching_rows(known.groups, "safari", {}, bare), std::vector<std::size_t>{});
  EXPECT_EQ(matching_rows(known.groups, "", {false, true, false}, bare), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(DestinationsView, SpacesAloneDoNotFilterAndTheCountLabelFollows) {
  std::vector<Destination> forty;
  // Three names end in .mail and 37 in .web, and no row has programs, so a search for "mail" can
  // match by label only. The local row added afterwards must not raise the total above 40.
  for (int i = 0; i < 40; ++i) {
    forty.push_back({Place::domain("site" + std::to_string(i) + (i < 3 ? ".mail" : ".web")), std::uint64_t(i)});
  }
  forty.push_back({Place::domain("local"), 1, 1, {}, std::nullopt, std::nullopt, Scope::Local});
  const Data data(forty);
  DestinationsView view;
  EXPECT_EQ(view.count_label(false), "");
  EXPECT_EQ(view.filter_count(), 0u);
  view.filtered_rows(1, data.groups, data.context());
  EXPECT_EQ(view.count_label(true), "40 destinations");
  // The short form of the label stands for no filter at all, so a search of blanks must give it
  // rather than "40 of 40". " MAIL " also shows that letter case does not matter.
  const struct {
    const char* typed;
    const char* label;
  } searches[] = {{"   ", "40 destinations"}, {" MAIL ", "3 of 40"}, {"\t", "40 destinations"}, {"zz", "0 of 40"}};
  for (const auto& s : searches) {
    view.set_search(s.typed);
    view.filtered_rows(1, data.groups, data.context());
    EXPECT_EQ(view.count_label(true), s.label) << s.typed;
  }
  view.set_search("");
  // This picks item 1 of the menu, "Missing domain name". Each internet row here is a domain, so
  // none is left.
  view.on_filter_menu(1, 1);
  EXPECT_EQ(view.filter_count(), 1u);
  view.filtered_rows(1, data.groups, data.context());
  EXPECT_EQ(view.count_label(true), "0 of 40");

  const Data one({{Place::domain("example.com")}});
  DestinationsView single;
  single.filtered_rows(1, one.groups, one.context());
  EXPECT_EQ(single.count_label(true), "1 destination");
}

// Walks one view through a sequence of actions, each step building on the state left by the one
// before. filtered_rows returns true when it had to work the rows out again and false when the
// cached ones still hold.
TEST(DestinationsView, MenuShownRowsAndCache) {
  std::vector<Destination> many;
  for (int i = 0; i < 130; ++i) many.push_back({Place::domain("d" + std::to_string(i) + ".com"), std::uint64_t(i)});
  const Data data(many);
  DestinationsView view;
  ASSERT_TRUE(view.filtered_rows(1, data.groups, data.context()));
  EXPECT_EQ(view.shown_rows(), 50u);
  view.show_more();
  // The limit grows by 50 each time, 50 to 100 to 150, which covers all 130 rows; after one step
  // 30 would still be hidden.
  view.show_more();
  EXPECT_EQ(view.hidden_rows(), 0u);
  EXPECT_FALSE(view.filtered_rows(1, data.groups, data.context()));
  view.click_sort_header(SortKey::Name);
  EXPECT_EQ(view.sort(), (SortState{0, 0, 1}));
  // A new order keeps the rows already opened up, while the filter menu below finds the limit back
  // at 50.
  EXPECT_EQ(view.limit(), 150u);
  ASSERT_TRUE(view.filtered_rows(1, data.groups, data.context()));
  EXPECT_EQ(view.cache()->motion.generation, 2u);
  EXPECT_FALSE(view.cache()->motion.entries.empty());
  view.on_filter_menu(0, 1);
  EXPECT_TRUE(view.menu_open());
  EXPECT_EQ(view.limit(), 50u);
  // "New" is switched on outside the menu, so the menu's last action here clears the two items
  // picked in it and leaves this one.
  view.set_only_new(1);
  view.on_filter_menu(1, 0);
  view.on_filter_menu(1, 1);
  view.on_filter_menu(2, 0);  // leaves "New"
  EXPECT_EQ(view.filters(), (Filters{true, false, false}));
  ASSERT_TRUE(view.filtered_rows(1, data.groups, data.context()));
  EXPECT_TRUE(view.cache()->motion.entries.empty());  // a filter change redraws in place
  view.on_filter_menu(1, 1);
  view.set_search("d1");
  view.clear_search_and_filters();
  EXPECT_EQ(view.filters(), Filters{});
  EXPECT_EQ(view.search_text(), "");
  EXPECT_EQ(view.filter_items()[1].first, "Missing domain name");
}

TEST(Destinations, ClickableRowsKeysColumnsAndIconRoom) {
  const struct {
    Place place;
    bool clickable;
  } places[] = {
      {Place::domain("example.com"), true},
      {Place::address(*IpAddr::parse("2001:db8::1")), true},
      {Place::host("printer"), false},
      {Place::discovery(), false},
      {Place::dns(), false},
      {Place::unknown(), false},
  };
  for (const auto& p : places) EXPECT_EQ(clickable(p.place), p.clickable) << format::place_label(p.place);
  // One destination in any ASCII letter case; a host is not the domain of
  // the same name.
  EXPECT_EQ(motion_key(Place::domain("Example.COM")), motion_key(Place::domain("example.com")));
  EXPECT_NE(motion_key(Place::host("example.com")), motion_key(Place::domain("example.com")));
  EXPECT_NE(motion_key(Place::address(*IpAddr::parse("192.0.2.1"))),
            motion_key(Place::address(*IpAddr::parse("192.0.2.2"))));

  // Writes the columns as one digit each, 1 for shown, so that a whole layout compares as a
  // string.
  const auto shown = [](float width) {
    std::string s;
    for (const auto& c : columns(width)) s += c.shown ? '1' : '0';
    return s;
  };
  // Activity goes first, then First seen, then Last seen.
  EXPECT_EQ(shown(2000), "11111111");
  // Seven minimum widths and the six gaps of 12 between them make 658, just enough without
  // Activity. Dropping First seen takes away its 96 and one gap, which gives the 550 of the next
  // case.
  EXPECT_EQ(shown(32 + 150 + 68 + 76 + 76 + 96 + 88 + 6 * 12), "11111110");
  EXPECT_EQ(shown(32 + 150 + 68 + 76 + 76 + 88 + 5 * 12), "11111010");
  // The first five columns would need 450 with their gaps, yet they stay at 300: only the last
  // three are ever given up here.
  EXPECT_EQ(shown(300), "11111000");

  // Each further 40 px makes room for two more icons, from 2 at 68 to 6 at 148, and 6 is the most
  // even at 400. A hidden column answers 2 whatever its width.
  const struct {
    components::columns::Placed apps;
    std::size_t icons;
  } rooms[] = {{{68, true}, 2}, {{108, true}, 4}, {{148, true}, 6}, {{400, true}, 6}, {{148, false}, 2}};
  for (const auto& r : rooms) EXPECT_EQ(icon_count(r.apps), r.icons) << r.apps.width;
  EXPECT_EQ(header_id(SortKey::Apps), "by-apps");
}

}  // namespace
}  // namespace Sorvanel::views::destinations
