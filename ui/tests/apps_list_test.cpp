// The Applications list: its filters, its orders with their ties, the row
// cache and its motion, the shown rows, the count label and the menu.
#include "ui/views/apps.h"

#include <gtest/gtest.h>

namespace Sorvanel::views::apps {
namespace {

using sorvanel_core::query::AppGroup;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::query::Seen;

constexpr std::int64_t kNow = 1'765'700'123'456;

struct Program {
  std::string path;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::uint64_t places = 0;
  std::optional<std::int64_t> first = std::nullopt;  // ms before now
  std::optional<std::int64_t> last = std::nullopt;
  std::vector<std::string> domains = {};
  std::optional<std::string> team = std::string("TEAM");
  bool apple = false;
};

// Rows in the given order; each program's group is its path.
struct Data {
  std::vector<load::AppRow> rows;
  load::Identities identities;

  explicit Data(const std::vector<Program>& programs) {
    for (const Program& p : programs) {
      load::AppRow row;
      row.row.traffic.group = AppGroup{p.path};
      // Two buckets, so that sums are sums.
      row.row.traffic.bytes_in_by_bucket = {p.in / 2, p.in - p.in / 2};
      row.row.traffic.bytes_out_by_bucket = {p.out, 0};
      row.row.places = p.places;
      row.top_domains = p.domains;
      if (p.first) {
        row.seen = Seen{{kNow - *p.first}, {kNow - p.last.value_or(*p.first)}};
      }
      rows.push_back(std::move(row));
      identities[AppGroup{p.path}] = AppIdentity{AppGroup{p.path}, p.team, std::nullopt, p.path, p.apple};
    }
  }
  Context context() const { return {&identities, kNow}; }
  std::vector<std::string> names(const std::vector<std::size_t>& order) const {
    std::vector<std::string> out;
    for (std::size_t p : order) out.push_back(display_name(identities.at(rows[p].row.traffic.group)));
    return out;
  }
};

std::vector<std::size_t> all(std::size_t n) {
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  return p;
}

const std::vector<Program> kPrograms = {
    {.path = "/Applications/Mail.app/Contents/MacOS/Mail", .in = 500, .out = 10, .places = 3, .first = 1000, .last = 10},
    {.path = "/Applications/Safari.app/Contents/MacOS/Safari", .in = 900, .out = 10, .places = 9, .first = 5000, .last = 5},
    {.path = "/usr/local/bin/curl", .in = 500, .out = 70, .places = 1},
    {.path = "/Applications/mail.app/Contents/MacOS/mail", .in = 20, .out = 30, .places = 3, .first = 3000, .last = 3000},
    {.path = "/opt/tool", .in = 0, .out = 70, .places = 0, .first = 2000, .last = 1},
};

TEST(AppsOrder, EveryKeyInItsNaturalOrderAndReversedWithItsTies) {
  const Data data(kPrograms);
  const struct {
    const char* what;
    SortState sort;
    std::vector<std::string> names;
  } cases[] = {
      // Equal downloads (Mail, curl) keep data order; reversed they swap.
      {"download", {2, 1, 0}, {"Safari", "Mail", "curl", "mail", "tool"}},
      {"download reversed", {2, 0, 0}, {"tool", "mail", "curl", "Mail", "Safari"}},
      {"upload", {3, 1, 0}, {"curl", "tool", "mail", "Mail", "Safari"}},
      // "Mail" and "mail" are one key and keep data order.
      {"name", {0, 0, 1}, {"curl", "Mail", "mail", "Safari", "tool"}},
      {"name reversed", {0, 1, 1}, {"tool", "Safari", "mail", "Mail", "curl"}},
      {"destinations", {1, 1, 0}, {"Safari", "Mail", "mail", "curl", "tool"}},
      {"destinations reversed", {1, 0, 0}, {"tool", "curl", "mail", "Mail", "Safari"}},
      // Latest first; curl has no sighting and comes last, then first.
      {"first seen", {4, 1, 0}, {"Mail", "tool", "mail", "Safari", "curl"}},
      {"first seen reversed", {4, 0, 0}, {"curl", "Safari", "mail", "tool", "Mail"}},
      {"last seen", {5, 1, 0}, {"tool", "Safari", "Mail", "mail", "curl"}},
      {"last seen reversed", {5, 0, 0}, {"curl", "mail", "Mail", "Safari", "tool"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data.names(sort_rows(all(data.rows.size()), data.rows, data.identities, c.sort)), c.names) << c.what;
  }
  for (std::uint8_t key = 0; key < 6; ++key) {
    for (std::uint8_t descending = 0; descending < 2; ++descending) {
      const SortState sort{key, descending, static_cast<std::uint8_t>(key == 0)};
      EXPECT_TRUE(sort_rows({}, data.rows, data.identities, sort).empty());
      EXPECT_EQ(sort_rows({3}, data.rows, data.identities, sort), std::vector<std::size_t>{3});
    }
  }
}

TEST(AppsFilter, EachSwitchAndTheSearch) {
  const Data data({
      {.path = "/Applications/Mail.app/Contents/MacOS/Mail", .first = 86'399'999, .domains = {"example.com"}},
      {.path = "/Applications/Notes.app/Contents/MacOS/Notes", .first = 86'400'000, .domains = {"MAILCHIMP.com"}},
      {.path = "/usr/libexec/mailbridge", .team = std::nullopt, .apple = true},           // a system service
      {.path = "/usr/local/bin/fetch", .team = std::nullopt},                              // unsigned tool
      {.path = "/Applications/Tools/Gmailer", .team = std::nullopt, .apple = false},       // unsigned, no bundle
      {.path = "/Applications/Safari.app/Contents/MacOS/Safari", .team = std::nullopt, .apple = true},
  });
  const Filters none{false, false, false, false};
  const struct {
    const char* what;
    const char* search;
    Filters filters;
    std::vector<std::size_t> kept;
  } cases[] = {
      {"no search and no filter", "", none, {0, 1, 2, 3, 4, 5}},
      {"the start filters hide system services only", "", Filters{}, {0, 1, 3, 4, 5}},
      // By name (Mail), by a destination (MAILCHIMP), by path (mailbridge),
      // by name (Gmailer).
      {"mail", "mail", none, {0, 1, 2, 4}},
      {"new: one millisecond short of a day", "", {true, false, false, false}, {0}},
      {"unsigned only: no team and not the vendor's", "", {false, false, true, false}, {3, 4}},
      {"command-line tools only: outside any bundle", "", {false, false, false, true}, {2, 3, 4}},
      {"switches together", "", {false, true, true, true}, {3, 4}},
      {"nothing", "zzz", none, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matching_rows(data.rows, c.search, c.filters, data.context()), c.kept) << c.what;
  }
  // A program whose group has no identity never matches; an empty
  // identity map drops every row.
  Data partial = data;
  partial.identities.erase(AppGroup{"/usr/local/bin/fetch"});
  EXPECT_EQ(matching_rows(partial.rows, "", none, partial.context()), (std::vector<std::size_t>{0, 1, 2, 4, 5}));
  const load::Identities empty;
  EXPECT_TRUE(matching_rows(data.rows, "", none, {&empty, kNow}).empty());
  // A program without a path passes the command-line filter.
  Data pathless({{.path = "x"}});
  pathless.identities.begin()->second.path.reset();
  EXPECT_EQ(matching_rows(pathless.rows, "", {false, false, false, true}, pathless.context()),
            std::vector<std::size_t>{0});
}

TEST(AppsView, StartStateMenuAndCountLabel) {
  const Data data(kPrograms);
  AppsView view;
  EXPECT_EQ(view.count_label(false), "");
  EXPECT_EQ(view.filter_count(), 1u);  // "Hide Apple services" starts on
  EXPECT_EQ(view.sort(), (SortState{2, 1, 0}));
  ASSERT_TRUE(view.filtered_rows(1, data.rows, data.context()));
  EXPECT_EQ(view.count_label(true), "5 of 5");  // a filter is on
  view.on_filter_menu(1, 0);
  EXPECT_EQ(view.count_label(true), "5 apps");
  view.set_search("   ");  // spaces alone are no search
  view.filtered_rows(1, data.rows, data.context());
  EXPECT_EQ(view.count_label(true), "5 apps");
  view.set_search(" Safari ");
  view.filtered_rows(1, data.rows, data.context());
  EXPECT_EQ(view.count_label(true), "1 of 5");

  // The menu's "Clear filters" leaves "New"; the empty result's clear turns
  // every filter off, "Hide Apple services" included.
  view.set_only_new(1);
  view.on_filter_menu(1, 1);
  view.on_filter_menu(1, 7);  // no such option
  EXPECT_EQ(view.filters(), (Filters{true, false, true, false}));
  view.on_filter_menu(2, 0);
  EXPECT_EQ(view.filters(), (Filters{true, false, false, false}));
  view.on_filter_menu(1, 0);
  view.clear_search_and_filters();
  EXPECT_EQ(view.filters(), (Filters{false, false, false, false}));
  EXPECT_EQ(view.search_text(), "");
  const auto items = view.filter_items();
  EXPECT_EQ(items[0].first, "Hide Apple services");
  EXPECT_EQ(items[2].first, "Command-line tools only");

  Data one({{.path = "/Applications/Mail.app/Contents/MacOS/Mail"}});
  AppsView single;
  single.on_filter_menu(1, 0);
  single.filtered_rows(1, one.rows, one.context());
  EXPECT_EQ(single.count_label(true), "1 app");
}

TEST(AppsView, ShownRowsGrowByFiftyAndReturnToFiftyOnEverySearchOrFilterEdit) {
  std::vector<Program> many;
  for (int i = 0; i < 130; ++i) many.push_back({.path = "/opt/tool" + std::to_string(i), .in = std::uint64_t(i)});
  const Data data(many);
  AppsView view;
  view.filtered_rows(1, data.rows, data.context());
  EXPECT_EQ(view.shown_rows(), 50u);
  EXPECT_EQ(view.hidden_rows(), 80u);
  view.show_more();
  view.show_more();
  EXPECT_EQ(view.shown_rows(), 130u);
  EXPECT_EQ(view.hidden_rows(), 0u);
  view.click_sort_header(SortKey::Name);  // a sort keeps the limit
  EXPECT_EQ(view.limit(), 150u);
  const struct {
    const char* what;
    void (*edit)(AppsView&);
  } edits[] = {
      {"search", [](AppsView& v) { v.set_search("t"); }},
      {"only new", [](AppsView& v) { v.set_only_new(0); }},
      {"menu opens", [](AppsView& v) { v.on_filter_menu(0, 1); }},
      {"menu closes", [](AppsView& v) { v.on_filter_menu(0, 0); }},
      {"toggle", [](AppsView& v) { v.on_filter_menu(1, 2); }},
      {"clear", [](AppsView& v) { v.on_filter_menu(2, 0); }},
  };
  for (const auto& e : edits) {
    view.show_more();
    e.edit(view);
    EXPECT_EQ(view.limit(), 50u) << e.what;
  }
  EXPECT_FALSE(view.menu_open());
}

TEST(AppsView, TheCacheIsRebuiltOnlyForANewKeyAndMovesRowsOnlyForNewDataOrOrder) {
  const Data data(kPrograms);
  AppsView view;
  ASSERT_TRUE(view.filtered_rows(1, data.rows, data.context()));
  EXPECT_TRUE(view.cache()->motion.entries.empty());  // the first build is still
  EXPECT_FALSE(view.filtered_rows(1, data.rows, data.context()));
  view.show_more();
  view.on_filter_menu(0, 1);  // the menu's state is no part of the key
  EXPECT_FALSE(view.filtered_rows(1, data.rows, data.context()));

  // A new order slides the rows that moved.
  view.click_sort_header(SortKey::Download);
  ASSERT_TRUE(view.filtered_rows(1, data.rows, data.context()));
  EXPECT_EQ(view.cache()->motion.generation, 2u);
  EXPECT_FALSE(view.cache()->motion.entries.empty());
  // New data alone animates too.
  EXPECT_TRUE(view.filtered_rows(2, data.rows, data.context()));
  // A search redraws in place.
  view.set_search("a");
  ASSERT_TRUE(view.filtered_rows(2, data.rows, data.context()));
  EXPECT_TRUE(view.cache()->motion.entries.empty());
  EXPECT_EQ(view.cache()->total, 5u);
}

TEST(Apps, ColoursScaleColumnsAndIconRoom) {
  // FNV-1a of "Mail" is 0x53707C4E, 262 modulo 360; of nothing the offset
  // basis, 61 modulo 360.
  const theme::Hsla light = app_colour("Mail", false);
  EXPECT_FLOAT_EQ(light.h, 262.0f / 360);
  EXPECT_FLOAT_EQ(light.s, 0.66f);
  EXPECT_FLOAT_EQ(light.l, 0.49f);
  const theme::Hsla dark = app_colour("Mail", true);
  EXPECT_FLOAT_EQ(dark.s, 0.62f);
  EXPECT_FLOAT_EQ(dark.l, 0.64f);
  EXPECT_FLOAT_EQ(app_colour("", false).h, 61.0f / 360);

  Data data(kPrograms);
  data.rows[2].row.traffic.bytes_out_by_bucket = {0, 9000};
  EXPECT_EQ(max_bucket_bytes(data.rows), 9000u);
  EXPECT_EQ(max_bucket_bytes({}), 0u);

  // A narrowing window drops Last seen, First seen, Activity, then
  // Destinations; the name never goes.
  const auto shown = [](float width) {
    std::string s;
    for (const auto& c : columns(width)) s += c.shown ? '1' : '0';
    return s;
  };
  EXPECT_EQ(shown(2000), "11111111");
  EXPECT_EQ(shown(32 + 104 + 96 + 68 + 68 + 76 + 64 + 6 * 12), "11111101");
  EXPECT_EQ(shown(32 + 104 + 96 + 68 + 68 + 64 + 5 * 12), "11111001");
  EXPECT_EQ(shown(32 + 104 + 96 + 68 + 68 + 4 * 12), "11111000");
  EXPECT_EQ(shown(100), "11011000");

  const struct {
    float width;
    std::size_t icons;
  } rooms[] = {{96, 3}, {108, 4}, {148, 6}, {20, 1}, {47, 1}, {48, 1}, {68, 2}};
  for (const auto& r : rooms) EXPECT_EQ(icon_count(r.width), r.icons) << r.width;

  AppIdentity unsigned_tool{AppGroup{"t"}, std::nullopt, std::nullopt, "/opt/t/tool", false};
  EXPECT_EQ(name_tooltip(unsigned_tool), "tool\n/opt/t/tool");
  unsigned_tool.team_id = "TEAM";
  EXPECT_EQ(name_tooltip(unsigned_tool), "tool");
  EXPECT_EQ(header_id(SortKey::First), "by-first");
  EXPECT_EQ(key_of_header("by-destinations"), SortKey::Destinations);
  EXPECT_EQ(key_of_header("Activity"), std::nullopt);
}

}  // namespace
}  // namespace Sorvanel::views::apps
