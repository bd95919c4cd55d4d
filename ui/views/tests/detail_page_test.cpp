// The detail pages' decisions: the permissions callout, the top programs,
// the destination sections and their rows, the programs of a destination,
// the program and destination pages' figures, and when orders are made
// again and which rows then move.
#include <gtest/gtest.h>

#include "core/apple.h"
#include "ui/tests/zone.h"
#include "ui/views/detail_page.h"

namespace Sorvanel {
namespace {

namespace dp = views::detail_page;
using sorvanel_core::event::Timestamp;
using sorvanel_core::query::AppGroup;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::report::AppShare;
using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Place;
using sorvanel_core::report::Scope;
using system::extension::ServiceState;
using S = std::optional<ServiceState>;

TEST(DetailPage, PermissionsCallout) {
  // An empty state means the service has not been heard from, which is kept apart from a service
  // that is off.
  const S unknown;
  const S off = ServiceState::off(), approval = ServiceState::needs_approval(), on = ServiceState::enabled(),
          stopped = ServiceState::stopped(), restart = ServiceState::restart_needed(),
          failed = ServiceState::failed("no");
  struct Case {
    S extension;
    S agent;
    std::optional<std::uint8_t> kind;
  };
  // The kinds have a precedence. A service that is off or waits for approval gives 2, whichever of
  // the two it is and even when the other has failed. Otherwise a stopped, failed or
  // restart-needing extension gives 0, and only then does such an agent give 1: {stopped, failed}
  // is 0, {on, failed} is 1. Unknown and enabled states alone ask for no callout.
  const Case cases[] = {
      {unknown, unknown, std::nullopt}, {on, unknown, std::nullopt}, {unknown, on, std::nullopt},
      {on, on, std::nullopt},           {off, on, 2},                {approval, failed, 2},
      {unknown, approval, 2},           {on, off, 2},                {on, failed, 1},
      {unknown, restart, 1},            {failed, approval, 2},       {stopped, off, 2},
      {failed, unknown, 0},             {restart, on, 0},            {stopped, failed, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(dp::callout_kind(cases[i].extension, cases[i].agent), cases[i].kind) << "case " << i;
  EXPECT_TRUE(dp::callout_text(2).amber);
  EXPECT_EQ(dp::callout_text(1).message, "The Sorvanel agent isn't working.");
}

TEST(DetailPage, SectionRowsAndControls) {
  struct Case {
    std::size_t total;
    std::optional<std::size_t> shown;
    std::size_t rows;
    std::optional<std::size_t> more;
    bool less;
    bool tabs;
  };
  // A section starts with 5 rows and grows by 10. The "more" figure is what the next click adds,
  // capped by what is left: 23 - 15 = 8. A section of at most 5 has neither "less" nor sort tabs,
  // even when a count of 15 is still remembered from when it was longer, as in the last case.
  const Case cases[] = {
      {23, std::nullopt, 5, 10, false, true},
      {23, 15, 15, 8, true, true},
      {23, 25, 23, std::nullopt, true, true},
      {5, std::nullopt, 5, std::nullopt, false, false},
      {6, std::nullopt, 5, 1, false, true},
      {3, 15, 3, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const auto v = dp::section_view(c.total, c.shown);
    EXPECT_EQ(v.rows, c.rows) << c.total;
    EXPECT_EQ(v.more, c.more) << c.total;
    EXPECT_EQ(v.less, c.less) << c.total;
    EXPECT_EQ(v.sort_tabs, c.tabs) << c.total;
  }
  // Two clicks on "more" in a section of 23, then "less" goes back to 5.
  std::optional<std::size_t> shown;
  // An unset count stands for the first 5 rows, so the first click gives 5 + 10 = 15.
  shown = dp::shown_after_more(23, shown);
  EXPECT_EQ(shown, 15u);
  shown = dp::shown_after_more(23, shown);
  // The remembered count may pass the total; section_view caps the rows it gives, as in the case
  // of 23 with 25 above.
  EXPECT_EQ(shown, 25u);
  EXPECT_EQ(dp::section_title(Scope::Local), "Local network");
}

TEST(DetailPage, NewAndLinkedDestinations) {
  // The instant is larger than a day in milliseconds, so the oldest first sighting below is still
  // a positive time: 100,000,000 - 86,400,000 = 13,600,000.
  const Timestamp now{100'000'000};
  auto seen = [&](std::int64_t age) {
    // The second time is now in each case, so the age can only come from the first.
    return std::optional(sorvanel_core::query::Seen{Timestamp{now.ms - age}, now});
  };
  // New means first seen less than 24 hours ago: 86,399,999 ms still counts, 86,400,000 ms no
  // longer does.
  EXPECT_TRUE(dp::is_new(Scope::Internet, seen(86'399'999), now));
  EXPECT_FALSE(dp::is_new(Scope::Internet, seen(86'400'000), now));
  EXPECT_FALSE(dp::is_new(Scope::Local, seen(0), now));
  EXPECT_FALSE(dp::is_new(Scope::Discovery, seen(0), now));
  // With no sighting on record a destination is not called new.
  EXPECT_FALSE(dp::is_new(Scope::Internet, std::nullopt, now));

  const Place address = Place::address(*sorvanel_core::net::IpAddr::parse("1.2.3.4"));
  EXPECT_TRUE(dp::is_link(Scope::Internet, Place::domain("a.com")));
  EXPECT_TRUE(dp::is_link(Scope::Internet, address));
  EXPECT_FALSE(dp::is_link(Scope::Internet, Place::host("router")));
  // The same address is a link in the internet scope, so here it is the scope that rules it out;
  // for the host above it is the kind of place.
  EXPECT_FALSE(dp::is_link(Scope::Local, address));
}

TEST(DetailPage, DestinationIcons) {
  DestinationGroup device;
  device.scope = Scope::Local;
  // The place is left at its default, so the symbol checked below can come only from the device
  // kind and scope.
  device.device_kind = sorvanel_core::device_kind::DeviceKind::Printer;
  DestinationGroup dns;
  dns.place = Place::dns();
  dns.scope = Scope::Discovery;
  DestinationGroup site;
  site.place = Place::domain("www.example.co.uk");
  DestinationGroup address;
  address.place = Place::address(*sorvanel_core::net::IpAddr::parse("10.0.0.1"));
  DestinationGroup unknown;

  const auto d = dp::destination_icon(device, true);
  EXPECT_EQ(d.look, dp::DestinationIcon::Look::Symbol);
  // std::tie compares the three fields as one tuple, so a failure reports them together.
  EXPECT_EQ(std::tie(d.symbol, d.variant, d.muted), std::make_tuple(16, 9, false));
  EXPECT_EQ(d.colour, (theme::Hsla{0.20f, 0.62f, 0.64f, 1}));
  const auto n = dp::destination_icon(dns, false);
  EXPECT_EQ(std::tie(n.symbol, n.muted), std::make_tuple(0, false));
  EXPECT_FLOAT_EQ(n.colour.h, 0.76f);
  // The lightness is compared with a tolerance because it is the result of float arithmetic.
  EXPECT_NEAR(n.colour.l, 0.60f, 1e-6);  // the discovery colour is 0.08 lighter
  const auto w = dp::destination_icon(site, false);
  EXPECT_EQ(w.look, dp::DestinationIcon::Look::Tile);
  // The icon is looked up by the registrable domain. "co.uk" is a suffix of two labels, so one
  // more label is kept and only "www" goes; keeping the last two labels would leave just the
  // suffix.
  EXPECT_EQ(w.icon_domain, "example.co.uk");
  const auto a = dp::destination_icon(address, false);
  // A bare address is drawn muted, unlike the printer and DNS symbols above.
  EXPECT_EQ(std::tie(a.symbol, a.muted), std::make_tuple(2, true));
  // A group with nothing filled in still gets a text to draw.
  EXPECT_EQ(dp::destination_icon(unknown, false).name, "?");
}

AppIdentity identity(std::string group, std::optional<std::string> team, std::optional<std::string> signing,
                     std::optional<std::string> path, bool apple = false) {
  return {AppGroup{std::move(group)}, std::move(team), std::move(signing), std::move(path), apple};
}

TEST(DetailPage, ProgramsOfADestination) {
  load::Identities ids;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    const std::string path = std::string("/Applications/") + name + ".app";
    // The group is the bundle while the executable lies inside it, so names taken from the group
    // and paths taken from the identity can be told apart.
    ids[AppGroup{path}] = identity(path, std::nullopt, std::nullopt, path + "/Contents/MacOS/x");
  }
  // Two executables of one signed program.
  ids[AppGroup{"/usr/bin/one"}] = identity("/usr/bin/one", "T", "com.x.tool", "/usr/bin/one");
  ids[AppGroup{"/usr/bin/two"}] = identity("/usr/bin/two", "T", "com.x.tool", "/usr/bin/two");

  auto shares = [](std::vector<std::string> groups) {
    std::vector<AppShare> out;
    for (auto& g : groups) out.push_back({AppGroup{std::move(g)}, 1, 1});
    return out;
  };
  // "unknown" has no entry in ids and takes up none of the 3 chips: A, B and C become chips, and D
  // and E are left as names in rest, in the order of the shares.
  const auto five = dp::app_names(shares({"/Applications/A.app", "/Applications/B.app", "unknown",
                                          "/Applications/C.app", "/Applications/D.app", "/Applications/E.app"}),
                                  ids, 3);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->chips.size(), 3u);
  EXPECT_EQ(five->rest, (std::vector<std::string>{"D", "E"}));

  const auto merged = dp::app_names(shares({"/usr/bin/one", "/usr/bin/two"}), ids, 3);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->chips.size(), 1u);
  // The merged chip keeps the identity of the share that came first.
  EXPECT_EQ(merged->chips[0]->path, "/usr/bin/one");

  // When no share has an identity the result itself is empty, rather than a value with empty
  // lists. The next check gets there with a program that has a group but no loaded identities.
  EXPECT_FALSE(dp::app_names(shares({"unknown"}), ids, 3));
  EXPECT_FALSE(dp::app_names(shares({"/usr/bin/one"}), {}, 3));
  EXPECT_EQ(dp::chip_tooltip(ids.at(AppGroup{"/Applications/A.app"})), "A\n/Applications/A.app/Contents/MacOS/x");
  EXPECT_EQ(dp::chip_tooltip(ids.at(AppGroup{"/usr/bin/one"})), "one");
}

TEST(DetailPage, TopAppsSkipUnknownProgramsAndShareOneScale) {
  std::vector<load::AppTrafficRow> apps;
  load::Identities ids;
  for (std::uint64_t i = 0; i < 7; ++i) {
    const std::string g = "/bin/p" + std::to_string(i);
    // Program i has i bytes down in the first bucket and 10 * i up in the second, so its two
    // directions peak at different values. Programs 1 and 4 get no identity.
    apps.push_back({{AppGroup{g}, {i, 0}, {0, 10 * i}}, 1});
    if (i != 1 && i != 4) ids[AppGroup{g}] = identity(g, std::nullopt, std::nullopt, g);
  }
  const std::vector<std::size_t> order = {6, 5, 4, 3, 2, 1, 0};
  const auto top = dp::top_apps(order, apps, ids);
  // The rows are indices into apps, kept in the given order with 4 and 1 passed over. Program 0
  // stays although it has no traffic.
  EXPECT_EQ(top.rows, (std::vector<std::size_t>{6, 5, 3, 2, 0}));
  // The shared scale is the largest value of one direction, program 6 with 10 * 6 = 60 up, not its
  // 66 bytes of both directions.
  EXPECT_EQ(top.scale, 60u);
  EXPECT_EQ(dp::destinations_tooltip(1), "1 destination");
  EXPECT_EQ(dp::destinations_tooltip(3), "3 destinations");
  EXPECT_EQ(dp::window_tab(state::TimeWindow::Live), 0);
  EXPECT_EQ(dp::window_tab(state::TimeWindow::Month), 4);
}

TEST(DetailPage, SignedByAndThePathLine) {
  // The vendor is this machine's operating system, never another's.
  const std::string vendor = sorvanel_core::apple::vendor_name();
  EXPECT_NE(vendor, "Apple");
  struct Case {
    AppIdentity identity;
    std::string value;
    std::string tooltip;
    // The underscore is needed because unsigned is a keyword.
    bool unsigned_;
  };
  // The operating system's own programs are told by the flag, without team or identifier. For the
  // rest the team decides: an identifier without a team is still unsigned, a team alone is shown
  // as the value, and with both the identifier is the value and the team moves to the tooltip.
  const Case cases[] = {
      {identity("g", std::nullopt, std::nullopt, "/System/x", true), vendor, "Verified as " + vendor + "'s own",
       false},
      {identity("g", std::nullopt, "com.x", "/x"), "Unsigned", "No code signature tells who made it", true},
      {identity("g", "TEAM1", std::nullopt, "/x"), "TEAM1", "Team TEAM1", false},
      {identity("g", "TEAM1", "com.x.app", "/x"), "com.x.app", "Team TEAM1", false},
  };
  for (const Case& c : cases) {
    const auto stat = dp::signed_by(c.identity);
    EXPECT_EQ(stat.value, c.value);
    EXPECT_EQ(stat.tooltip, c.tooltip);
    EXPECT_EQ(dp::is_unsigned(c.identity), c.unsigned_) << c.value;
  }
  // The path is 5 + 115 = 120 bytes, well past what the line shows.
  const std::string long_path = "/opt/" + std::string(115, 'x');
  const std::string shown = dp::path_text(long_path, std::nullopt);
  // size() counts bytes: 63 kept from the path plus the ellipsis, which is more than one byte in
  // UTF-8.
  EXPECT_EQ(shown.size(), 63u + std::string("…").size());
  EXPECT_TRUE(shown.starts_with("/opt/x"));
  // Two shortenings work together: the home directory becomes "~", and a path inside a bundle ends
  // at the .app.
  EXPECT_EQ(dp::path_text("/home/me/Apps/Tool.app/Contents/MacOS/tool", "/home/me"), "~/Apps/Tool.app");
}

// One bucket with connections and no bytes, so the figures below can come only from the flow
// counts.
DestinationGroup flows(Place place, Scope scope, std::uint32_t count) {
  DestinationGroup g;
  g.place = std::move(place);
  g.scope = scope;
  g.flows_by_bucket = {count};
  g.bytes_in_by_bucket = {0};
  g.bytes_out_by_bucket = {0};
  return g;
}

TEST(DetailPage, ProgramAndDestinationFigures) {
  // The zone has to stay pinned while the texts are made, or the clock times below would follow
  // the machine's own zone.
  const testing::PinnedZone zone("UTC0");
  sorvanel_core::report::AppReport report;
  // a.com stands here twice, as an internet and as a discovery group, so a lookup by name alone
  // would be ambiguous.
  report.groups = {flows(Place::domain("a.com"), Scope::Internet, 3), flows(Place::domain("b.com"), Scope::Internet, 1),
                   flows(Place::host("nas"), Scope::Local, 5), flows(Place::domain("a.com"), Scope::Discovery, 2)};
  const Timestamp now{1'765'700'123'456};
  const auto info = dp::program_info(report, std::nullopt, identity("g", "T", "s", "/x"), now);
  ASSERT_EQ(info.size(), 5u);
  // 3 + 1 + 5 + 2 = 11.
  EXPECT_EQ(info[0].value, "11");  // connections of every scope
  EXPECT_EQ(info[1].value, "2");   // internet destinations only
  // Without a sighting both times read "Never", and there is no exact time to put in a tooltip.
  EXPECT_EQ(info[2].value, "Never");
  EXPECT_EQ(info[2].tooltip, std::nullopt);
  EXPECT_EQ(info[3].value, "Never");
  EXPECT_EQ(info[3].label, "Last active");

  // The page's group is the internet one, matched by exact text.
  EXPECT_EQ(dp::page_group(report, Place::domain("a.com")), &report.groups[0]);
  // The text matches, but the group is local, so the page has no group.
  EXPECT_EQ(dp::page_group(report, Place::host("nas")), nullptr);
  EXPECT_EQ(dp::page_group(report, Place::domain("c.com")), nullptr);

  report.groups[0].apps = {{AppGroup{"x"}, 1, 1}, {AppGroup{"y"}, 1, 1}};
  // 300,000 ms before now is 08:10:23 UTC; that gives the clock text, the full tooltip and the "5
  // min ago" below.
  const sorvanel_core::query::Seen seen{Timestamp{now.ms - 300'000}, Timestamp{now.ms - 300'000}};
  const auto dest = dp::destination_info(report.groups[0], seen, now);
  ASSERT_EQ(dest.size(), 4u);
  EXPECT_EQ(dest[0].value, "3");
  EXPECT_EQ(dest[1].value, "2");
  EXPECT_EQ(dest[2].value, "08:10");
  EXPECT_EQ(dest[2].tooltip, "14 Dec 2025 08:10:23");
  EXPECT_EQ(dest[3].value, "5 min ago");
}

TEST(DetailPage, OrdersAreMadeAgainOnlyWhenTheirInputsChange) {
  sorvanel_core::report::AppReport report;
  auto internet = [](const char* name, std::uint64_t in) {
    DestinationGroup g;
    g.place = Place::domain(name);
    g.flows_by_bucket = {1};
    g.bytes_in_by_bucket = {in};
    g.bytes_out_by_bucket = {0};
    return g;
  };
  report.groups = {internet("a.com", 3), internet("b.com", 2), internet("c.com", 1)};
  dp::Orders orders;
  dp::SortedFor key{1, 0, state::TimeWindow::Hour, 0};
  // The return value tells whether the orders were made. This first call has no earlier order to
  // compare with.
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  EXPECT_EQ(orders.destinations[0], (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(orders.destination_motion[0].entries.empty());  // the first sort animates nothing
  // The key is unchanged, so the orders are left as they are.
  EXPECT_FALSE(dp::update_orders(orders, key, report, {}));

  // A new load in the same window: c.com moves up two, the others down one.
  report.groups[2].bytes_in_by_bucket = {9};
  // The stamp marks a new load; it is raised together with the data, as the key is what tells
  // update_orders that there is something to sort again.
  key.stamp = 2;
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  EXPECT_EQ(orders.destinations[0], (std::vector<std::size_t>{2, 0, 1}));
  const auto& moved = orders.destination_motion[0].entries;
  ASSERT_EQ(moved.size(), 3u);
  // Entries are keyed by the new position, and the shift is old position minus new: c.com 2 - 0 =
  // 2, a.com 0 - 1 = -1. A positive shift means the row came from below.
  EXPECT_FLOAT_EQ(moved.at(0).shift, 2);
  EXPECT_FLOAT_EQ(moved.at(1).shift, -1);

  // A new window: re-sorted, nothing animates.
  report.groups[1].bytes_in_by_bucket = {20};
  // The stamp stays at 2, so the window alone causes this sort. The rows of another window are
  // other data, and sliding between them would suggest a change that never happened.
  key.window = state::TimeWindow::Day;
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  EXPECT_EQ(orders.destinations[0], (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_TRUE(orders.destination_motion[0].entries.empty());
  // The destination order alone makes them again.
  key.destination_order = 1;
  EXPECT_TRUE(dp::update_orders(orders, key, report, {}));

  // With reduced motion a new load in the same window shows its order at once.
  report.groups[0].bytes_in_by_bucket = {99};
  key.stamp = 3;
  // The last argument is reduced motion. The order is made as usual, with a.com first by its 99
  // bytes; only the motion is left out.
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}, true));
  EXPECT_EQ(orders.destinations[0].front(), 0u);
  EXPECT_TRUE(orders.destination_motion[0].entries.empty());
}

// The lists move by the rules of every list: a row slides up to five
// places, and one that moved further, or is new, enters.
TEST(DetailPage, RowsThatMovedFarOrAreNewEnter) {
  sorvanel_core::report::AppReport report;
  auto internet = [](std::string name, std::uint64_t in) {
    DestinationGroup g;
    g.place = Place::domain(std::move(name));
    g.flows_by_bucket = {1};
    g.bytes_in_by_bucket = {in};
    g.bytes_out_by_bucket = {0};
    return g;
  };
  // The bytes fall by one from site to site, so the first order is simply 0 to 7.
  for (std::uint64_t i = 0; i < 8; ++i) report.groups.push_back(internet("site" + std::to_string(i) + ".com", 100 - i));
  dp::Orders orders;
  dp::SortedFor key{1, 0, state::TimeWindow::Hour, 0};
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));

  // site6 climbs from 6 to 0 (six places), site1 then stands at 2 (one
  // down); a new site lands at 8.
  report.groups[6].bytes_in_by_bucket = {200};
  report.groups.push_back(internet("new.com", 1));
  key.stamp = 2;
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  const auto& motion = orders.destination_motion[0];
  EXPECT_EQ(motion.generation, 2u);
  struct Case {
    std::uint64_t position;
    bool appeared;
    float shift;
  };
  // The new order is 6, 0, 1, 2, 3, 4, 5, 7, 8. Sites 0 to 5 each step down one, to positions 1 to
  // 6; the climber and the new site enter, and a row that enters has a shift of 0.
  const Case cases[] = {{0, true, 0}, {1, false, -1}, {2, false, -1}, {6, false, -1}, {8, true, 0}};
  for (const Case& c : cases) {
    // The lookup is asserted first, because at() below needs the entry to exist.
    ASSERT_TRUE(motion.entries.contains(c.position)) << c.position;
    EXPECT_EQ(motion.entries.at(c.position).appeared, c.appeared) << c.position;
    EXPECT_FLOAT_EQ(motion.entries.at(c.position).shift, c.shift) << c.position;
  }
  EXPECT_EQ(motion.entries.size(), 8u);  // all but site7, which kept its place
}

// A long section remembers only its first rows: one climbing from further
// down enters, the row pushed past them no longer counts, and a row coming
// back from past them enters too.
TEST(DetailPage, OnlyTheFirstRowsOfALongSectionMove) {
  sorvanel_core::report::AppReport report;
  // Twenty rows more than are remembered, so the last site starts well outside them.
  const std::size_t count = components::table::kMotionRows + 20;
  for (std::size_t i = 0; i < count; ++i) {
    DestinationGroup g;
    g.place = Place::domain("site" + std::to_string(i) + ".com");
    g.flows_by_bucket = {1};
    // Each site has fewer bytes than the one before, so positions equal indices at first and no
    // tie blurs the moves.
    g.bytes_in_by_bucket = {10'000 - i};
    g.bytes_out_by_bucket = {0};
    report.groups.push_back(std::move(g));
  }
  dp::Orders orders;
  dp::SortedFor key{1, 0, state::TimeWindow::Hour, 0};
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  // The order covers the whole section; only the motion is limited to the first rows.
  ASSERT_EQ(orders.destinations[0].size(), count);

  // The last site climbs to the top; every remembered row steps down one.
  const std::size_t last = count - 1;
  report.groups[last].bytes_in_by_bucket = {20'000};
  key.stamp = 2;
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  EXPECT_EQ(orders.destinations[0].front(), last);
  EXPECT_EQ(orders.destinations[0].size(), count);
  const auto& motion = orders.destination_motion[0];
  // Each remembered position has an entry: the climber at 0 and the stepped-down rows after it.
  // The row that went from kMotionRows - 1 to kMotionRows has left that range and gets none.
  EXPECT_EQ(motion.entries.size(), components::table::kMotionRows);
  ASSERT_TRUE(motion.entries.contains(0));
  EXPECT_TRUE(motion.entries.at(0).appeared);
  for (std::uint64_t position = 1; position < components::table::kMotionRows; ++position) {
    ASSERT_TRUE(motion.entries.contains(position)) << position;
    EXPECT_FALSE(motion.entries.at(position).appeared) << position;
    EXPECT_FLOAT_EQ(motion.entries.at(position).shift, -1) << position;
  }

  // It drops back to the bottom: the row it had pushed past the remembered
  // ones comes back into them and enters, the others slide up one.
  report.groups[last].bytes_in_by_bucket = {0};
  key.stamp = 3;
  ASSERT_TRUE(dp::update_orders(orders, key, report, {}));
  // This is the same slot that motion refers to, refilled by the update, so the earlier entries
  // can no longer be read through either name.
  const auto& back = orders.destination_motion[0];
  const std::uint64_t edge = components::table::kMotionRows - 1;
  ASSERT_TRUE(back.entries.contains(edge));
  // The row moved up by just one place, yet its last position was not remembered, so it can't be
  // told from a new row.
  EXPECT_TRUE(back.entries.at(edge).appeared);
  // Site 0 returns from position 1 to 0, a shift of 1.
  EXPECT_FLOAT_EQ(back.entries.at(0).shift, 1);
  EXPECT_EQ(back.entries.size(), components::table::kMotionRows);
}

}  // namespace
}  // namespace Sorvanel
