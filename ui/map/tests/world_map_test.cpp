/*
 * Checks the map as a whole, by rendering frames and reading what they leave behind: markers,
 * elements, card and pulses. Page data goes in as a shared handle, live rates as a map by country
 * code, and a callback tells which apps are known; render takes all of them with the current time
 * and returns whether another frame is needed. Hover events only take effect in later frames, so
 * each test sends an event, runs enough frames for the waits and animations to pass, and then
 * looks at the result.
 */
#include "ui/map/world_map.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Sorvanel::map {
namespace {

using Place = sorvanel_core::report::Place;

constexpr double kFrame = 1.0 / 60;

// Books the same bytes on the country, on its single destination and on each app, so neither list
// depends on how traffic is divided. The apps are named by position, App0 onwards, which lets a
// test make one of them unknown by its path.
load::CountryTraffic country(std::string code, std::string name, float longitude, float latitude,
                             std::uint64_t bytes, std::size_t apps = 1) {
  load::CountryTraffic c;
  c.country = {std::move(code), longitude, latitude, std::move(name)};
  c.bytes_in = bytes;
  c.places = {{Place::domain("example.com"), bytes}};
  for (std::size_t i = 0; i < apps; ++i) c.apps.emplace_back("/Applications/App" + std::to_string(i) + ".app", bytes);
  return c;
}

std::shared_ptr<const load::PageData> map_data(std::vector<load::CountryTraffic> countries) {
  // Each call makes a new handle, which the map takes as new data even if the content is the same.
  return std::make_shared<const load::PageData>(load::page_data::WorldMap{std::move(countries)});
}

const WorldPoint kHome = project(10, 50);
const WorldMap::Known kAllKnown = [](const std::string&) { return true; };

struct Fixture {
  WorldMap map{kHome};
  double now = 100;
  std::shared_ptr<const load::PageData> data;

  // Without a layout the view has no size, and nothing could be in or out of it.
  Fixture() { map.input().on_layout({0, 0}, {1000, 600}); }
  bool frame(const state::LiveMap* live = nullptr, const WorldMap::Known& known = kAllKnown) {
    // The clock moves before rendering, so an event stamped with now is always older than the
    // frame that handles it.
    now += kFrame;
    return map.render(now, data, live, known);
  }
  void frames(double seconds, const state::LiveMap* live = nullptr) {
    for (double end = now + seconds; now < end;) frame(live);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const Marker& m : map.markers()->markers) out.push_back(m.label);
    return out;
  }
  const MarkerElement* element(std::size_t index) const {
    // Finds the first element of a marker in any world copy, or null if none is drawn. The pointer
    // leads into the map's own list, so the tests ask again after rendering.
    for (const MarkerElement& e : map.elements()) {
      if (e.ref.index == index) return &e;
    }
    return nullptr;
  }
};

TEST(WorldMap, TakesNewPageDataOnlyWhenItsHandleChanges) {
  Fixture f;
  f.data = map_data({country("DE", "Germany", 10.4f, 51.1f, 900), country("JP", "Japan", 138, 36, 500)});
  f.frame();
  const auto first = f.map.markers();
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Germany", "Japan"}));
  EXPECT_EQ(first->home, kHome);

  f.frame();
  EXPECT_EQ(f.map.markers(), first);  // the same handle: nothing rebuilt

  struct Case {
    const char* what;
    std::shared_ptr<const load::PageData> data;
    bool rebuilt;
  };
  // Run in this order on one map: the first two must leave the markers of the data before them, so
  // only the last may replace them. Home belongs to the map and not to the data, and stays the
  // same in all three.
  const Case cases[] = {
      {"no data keeps the markers", nullptr, false},
      {"another page's data is ignored", std::make_shared<const load::PageData>(load::page_data::Apps{}), false},
      {"new map data", map_data({country("JP", "Japan", 138, 36, 500)}), true},
  };
  for (const Case& c : cases) {
    const auto before = f.map.markers();
    f.data = c.data;
    f.frame();
    EXPECT_EQ(f.map.markers() != before, c.rebuilt) << c.what;
    EXPECT_EQ(f.map.markers()->home, kHome) << c.what;
  }
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Japan"}));
}

TEST(WorldMap, HoverAndCardFollowTheirCountryAndGoWithIt) {
  Fixture f;
  f.data = map_data({country("DE", "Germany", 10.4f, 51.1f, 900), country("FR", "France", 2.2f, 46.2f, 500)});
  f.frame();
  // France is second in the list, so index 1. Half a second covers the 0.2 s of waiting and the
  // 0.14 s of opening.
  f.map.hover(true, {1, 0}, f.now);
  f.frames(0.5);
  ASSERT_TRUE(f.map.card_view());
  EXPECT_EQ(f.map.card_view()->marker, 1u);

  // France now leads: hover and card move with it.
  f.data = map_data({country("FR", "France", 2.2f, 46.2f, 2000), country("DE", "Germany", 10.4f, 51.1f, 900)});
  f.frame();
  EXPECT_EQ(f.map.card().hover, (MarkerRef{0, 0}));
  ASSERT_TRUE(f.map.card_view());
  EXPECT_EQ(f.map.card_view()->marker, 0u);

  // France is gone: the card goes at once, without closing.
  f.data = map_data({country("DE", "Germany", 10.4f, 51.1f, 900)});
  f.frame();
  EXPECT_FALSE(f.map.card().selected);
  EXPECT_FALSE(f.map.card_view());
  EXPECT_EQ(f.map.card().progress, 0);
}

TEST(WorldMap, LabelledMarkersGetChipsTheRestDotsAndAnOutOfViewOneSitsOnTheEdge) {
  Fixture f;
  // Thirteen countries around home, and Japan, far out of the zoomed-in
  // view, among the twelve largest.
  std::vector<load::CountryTraffic> countries;
  // Japan has the most bytes and takes index 0. It lies 128 degrees east of home, 128 / 360 * 2048
  // = 728 world units.
  countries.push_back(country("JP", "Japan", 138, 36, 100'000, 10));
  for (int i = 0; i < 12; ++i) {
    // Two rows of six close to home. The bytes fall from 5000 to 3900, so the last country gets
    // index 12, the first without a label.
    countries.push_back(country("C" + std::to_string(i), "Country " + std::to_string(i), 2.0f + 2.0f * static_cast<float>(i % 6),
                                44.0f + 3.0f * static_cast<float>(i / 6), 5000 - 100 * static_cast<std::uint64_t>(i)));
  }
  f.data = map_data(std::move(countries));
  f.frames(0.5);

  const MarkerElement* japan = f.element(0);
  ASSERT_NE(japan, nullptr);
  EXPECT_TRUE(japan->chip);
  EXPECT_EQ(japan->ref.copy, 0);
  // On the inset rectangle's edge, where its arc leaves the view.
  const float half = chip_width("Japan") / 2;
  const Rect inset = chip_inset(f.map.transform(), half);
  // Any of the four sides will do, because the side depends on where the arc crosses the inset
  // rectangle.
  EXPECT_TRUE(std::abs(japan->point.x - inset.right) < 0.5f || std::abs(japan->point.y - inset.top) < 0.5f ||
              std::abs(japan->point.x - inset.left) < 0.5f || std::abs(japan->point.y - inset.bottom) < 0.5f)
      << japan->point.x << "," << japan->point.y;
  for (std::size_t i = 1; i < 12; ++i) {
    const MarkerElement* e = f.element(i);
    EXPECT_TRUE(e != nullptr && e->chip) << i;
  }
  const MarkerElement* last = f.element(12);
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->chip);  // the thirteenth is a dot

  // Hovered, the thirteenth is a chip too.
  const int copy = last->ref.copy;
  f.map.hover(true, {12, copy}, f.now);
  // One frame is enough: the chip does not wait for the card, which needs 0.2 s.
  f.frame();
  last = f.element(12);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->chip);
  EXPECT_TRUE(last->hovered);
  f.map.hover(false, {12, copy}, f.now);

  // Japan's card hangs at its edge chip and lists its ten apps, the
  // second of which is unknown: rows 1, 3 and 4, icons from the fourth on.
  f.frames(1.0);
  f.map.hover(true, {0, 0}, f.now);
  const WorldMap::Known known = [](const std::string& app) { return app != "/Applications/App1.app"; };
  // Written out because frames() always passes kAllKnown. The 30 frames are half a second, enough
  // to open the card fully.
  for (int i = 0; i < 30; ++i) {
    f.now += kFrame;
    f.map.render(f.now, f.data, nullptr, known);
  }
  ASSERT_TRUE(f.map.card_view());
  const CardView& card = *f.map.card_view();
  japan = f.element(0);
  ASSERT_NE(japan, nullptr);
  EXPECT_EQ(card.anchor, japan->point);
  EXPECT_EQ(card.apps.rows, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(card.apps.icons, (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(card.apps.total, 10u);
  // The header takes 48. One destination adds 26 + 24 = 50, and the apps add 26 + 72 for three
  // rows and 22 for the icons: 218 in all.
  EXPECT_EQ(card.height, 48 + (26 + 24) + (26 + 3 * 24 + 22));
  EXPECT_EQ(card.opacity, 1.0f);
}

TEST(WorldMap, LiveRatesReachTheirCountryByItsCode) {
  Fixture f;
  f.data = map_data({country("JP", "Japan", 138, 36, 500)});
  // Received comes first in each pair, then sent. Japan only receives, so its pulses may run in
  // one direction only. XX matches no country in the data, and its rates must create nothing.
  const state::LiveMap live = {{"JP", {50'000, 0}}, {"XX", {50'000, 50'000}}};
  f.frames(3.0, &live);
  ASSERT_FALSE(f.map.pulses().pulses().empty());
  for (const Pulse& p : f.map.pulses().pulses()) {
    // The rates come in under the code, but pulses carry the marker's label.
    EXPECT_EQ(p.label, "Japan");
    EXPECT_EQ(p.direction, Pulse::Direction::Incoming);
  }
  EXPECT_FALSE(f.map.pulse_positions().empty());
}

TEST(WorldMap, AsksForNoFrameOnceEverythingRests) {
  Fixture f;
  f.data = map_data({country("DE", "Germany", 10.4f, 51.1f, 900)});
  f.frame();
  f.map.hover(true, {0, 0}, f.now);
  // Nothing moves yet, but the map has to keep asking for frames, or the wait would never end.
  EXPECT_TRUE(f.frame());  // waiting to open
  f.map.hover(false, {0, 0}, f.now);
  bool moving = true;
  // Leaves up to 10 s for everything to rest. The extra frame after the loop checks that the map
  // stays at rest and does not wake itself again.
  for (int i = 0; i < 600 && moving; ++i) moving = f.frame();
  EXPECT_FALSE(moving);
  EXPECT_FALSE(f.frame());
}

}  // namespace
}  // namespace Sorvanel::map
