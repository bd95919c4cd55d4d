/*
 * Checks the marker layer of the map: how chips are pushed apart, how heavy and opaque an arc is,
 * where an arc leaves the view, how pulses are spawned, aged and placed, and what paint leaves on
 * an image. Most tests build a MarkerSet by hand, pair it with a Transform whose numbers are easy
 * to convert, and call one function on them. The pulse tests that call step instead drive one
 * object through many fixed time steps, so their results rest on state carried between steps. A
 * marker's index matters throughout: it decides whether the marker is labelled and how its arc
 * bends.
 */
#include "ui/map/markers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace Sorvanel::map {
namespace {

// Sets the four fields the tests vary and leaves the rest at their defaults. Nothing here sorts,
// so the tests themselves push larger markers before smaller ones.
Marker marker(std::string label, float x, float y, std::uint64_t bytes) {
  Marker m;
  m.label = std::move(label);
  m.x = x;
  m.y = y;
  m.received_bytes = bytes;
  return m;
}

// A 1000 x 600 canvas at the window's origin, one unit a pixel, centred on (1000, 500).
Transform canvas() { return {{0, 0}, {1000, 600}, {1000, 500}, 1.0f}; }

TEST(Markers, ChipsOfLabelledMarkersArePushedApart) {
  MarkerSet set;
  set.home = {1000, 500};
  // Three chips on one spot: the first stays, the second moves down by 13, and the third would
  // need 2 * 13 = 26 but stops at the limit of 14.
  for (int i = 0; i < 3; ++i) set.markers.push_back(marker("Norway", 900, 400, 300 - static_cast<std::uint64_t>(i)));
  set.markers.push_back(marker("Far away", 100, 400, 200));  // no horizontal overlap
  // Nine more bring the set to thirteen. Twelve markers are labelled, so index 12 keeps offset 0
  // although it shares its point with eight others.
  for (int i = 4; i < 13; ++i) set.markers.push_back(marker("X", 1200, 300, 100));
  const auto offsets = label_offsets(set, canvas());
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 13);  // pushed down
  EXPECT_EQ(offsets[2], 14);  // 26 clamped
  EXPECT_EQ(offsets[3], 0);
  EXPECT_EQ(offsets[12], 0);  // not labelled
  // A chip's width is 5.6 px a character plus 18 px, so six characters give 51.6. The accented
  // letter below takes two bytes in UTF-8; counting bytes would make that chip 5.6 px too wide.
  EXPECT_EQ(chip_width("Norway"), 6 * 5.6f + 18);
  EXPECT_EQ(chip_width("Côte d'Ivoire"), 13 * 5.6f + 18);  // characters, not bytes
}

TEST(Markers, WeightAndOpacity) {
  MarkerSet none;
  // An empty set has no largest or smallest value to compare with, so the fraction is 0 even for
  // an index that does not exist.
  EXPECT_EQ(weight_fraction(none, 0), 0);
  MarkerSet one;
  one.markers.push_back(marker("A", 0, 0, 5000));
  // With a single marker the largest and smallest bytes are the same. It takes the thin end of the
  // range, 1.3, not the thick one.
  EXPECT_FLOAT_EQ(marker_style(one, 0, std::nullopt).weight, 1.3f);

  MarkerSet set;
  // One marker at the top of the range and thirteen at the bottom, so index 1 is labelled and
  // index 13 is not, with equal bytes. What differs between those two comes from the label alone.
  for (int i = 0; i < 14; ++i) set.markers.push_back(marker("M", 0, 0, i == 0 ? 1'000'000 : 10));
  struct Case {
    std::size_t index;
    // Index of the marker whose card is open, and how far it has opened, from 0 to 1.
    std::optional<std::pair<std::size_t, float>> card;
    float weight, opacity;
  };
  const float small = 1.3f;  // the smallest bytes: r = 0
  const float large = 4.5f;
  // An unlabelled marker has 0.6 of the weight and an opacity of 0.45. An open card dims the
  // others by 0.85 times its progress: at 0.5 that is 0.425, so index 13 falls to 0.45 * 0.575 =
  // 0.259. The card's own marker is 1.3 times as heavy and fully opaque, and loses the unlabelled
  // reduction.
  for (const Case& c : {Case{0, std::nullopt, large, 1}, {1, std::nullopt, small, 1},
                        {13, std::nullopt, 0.6f * small, 0.45f}, {0, std::pair{std::size_t{0}, 1.0f}, 1.3f * large, 1},
                        {1, std::pair{std::size_t{0}, 1.0f}, small, 0.15f},
                        {13, std::pair{std::size_t{0}, 0.5f}, 0.6f * small, 0.45f * (1 - 0.425f)},
                        {13, std::pair{std::size_t{13}, 1.0f}, 1.3f * small, 1}}) {
    const MarkerStyle style = marker_style(set, c.index, c.card);
    EXPECT_FLOAT_EQ(style.weight, c.weight) << c.index;
    EXPECT_FLOAT_EQ(style.opacity, c.opacity) << c.index;
  }
}

TEST(Markers, ArcsFanOutAndRibbonsTaper) {
  const Vec home{100, 300};
  const Vec far{500, 300};
  std::vector<float> sideways;
  for (std::size_t i = 0; i < 5; ++i) {
    const Arc arc = Arc::between(home, far, i);
    EXPECT_EQ(arc.at(0), home);
    EXPECT_EQ(arc.at(1), far);
    EXPECT_FLOAT_EQ(arc.p2.y, 300 - 0.22f * 400);  // raised by 22 % of the chord
    // The chord is level, so a sideways bend shows up in y. The second control point is only
    // raised, by 88 px for each index, which makes the difference between the two the bend alone.
    sideways.push_back(arc.p1.y - arc.p2.y);
  }
  // Index 2 has no bend; the others bend by -9 %, -4.5 %, +4.5 %, +9 % of the chord.
  EXPECT_FLOAT_EQ(sideways[2], 0);
  EXPECT_FLOAT_EQ(sideways[0], -36);
  EXPECT_FLOAT_EQ(sideways[4], 36);
  EXPECT_FLOAT_EQ(sideways[1], -18);

  const auto edge = ribbon(Arc::between(home, far, 2), 4.0f);
  // The outline runs out along one side and back along the other with 41 points each, so points 40
  // and 41 face each other at the marker, and the first and last meet at home.
  ASSERT_EQ(edge.size(), 82u);
  EXPECT_EQ(edge.front(), edge.back());  // zero-wide at home
  EXPECT_NEAR((edge[40] - edge[41]).length(), 4.0f * 0.35f, 1e-3);  // 35 % at the marker
}

TEST(Markers, EdgeChipWhereTheArcLeavesTheView) {
  MarkerSet set;
  set.home = {1000, 500};  // in view, at the canvas centre
  // The canvas shows x from 500 to 1500 and y from 200 to 800, so this marker lies 400 units past
  // the right edge.
  set.markers.push_back(marker("Japan", 1900, 480, 100));   // far east, out of view
  set.markers.push_back(marker("Norway", 1100, 450, 90));  // in view
  const Transform transform = canvas();
  const auto chips = edge_chips(set, {0, 0}, transform);
  ASSERT_TRUE(chips[0].placed);
  // The chip's centre has to stay half its width inside the view, so the inset depends on the
  // label.
  const Rect inset = chip_inset(transform, chip_width("Japan") / 2);
  EXPECT_NEAR(chips[0].point.x, inset.right, 0.05);
  EXPECT_GT(chips[0].point.y, inset.top);
  EXPECT_FALSE(chips[1].placed);

  // Dragged: the chip glides along the edge.
  Transform moved = transform;
  moved.centre.y += 30;
  const auto after = edge_chips(set, {0, 0}, moved);
  ASSERT_TRUE(after[0].placed);
  EXPECT_NEAR(after[0].point.x, inset.right, 0.05);
  EXPECT_NE(after[0].point.y, chips[0].point.y);

  // Home out of view as well: no crossing, no chip.
  set.home = {3000 - 2048, 100};
  Transform away = transform;
  away.centre = {200, 900};
  EXPECT_FALSE(edge_chips(set, {0, 0}, away)[0].placed);
}

TEST(Markers, MarkersSitInTheCopyNearestHome) {
  // The home x comes first, then the marker's. The result may leave the range from 0 to
  // WORLD_WIDTH, since the way across the seam is 20 units here and the other way is nearly a
  // whole world.
  EXPECT_FLOAT_EQ(nearest_to_home(10, WORLD_WIDTH - 10), -10);
  EXPECT_FLOAT_EQ(nearest_to_home(WORLD_WIDTH - 10, 10), WORLD_WIDTH + 10);
  EXPECT_FLOAT_EQ(nearest_to_home(1000, 1200), 1200);
  // At scale 0.5 the 1000 px show x from 0 to 2000, less than one world, yet a copy on each side
  // counts too: a marker moved next to home can lie outside its own world.
  const Transform t{{0, 0}, {1000, 600}, {1000, 500}, 0.5f};
  const auto [first, last] = t.visible_copies();
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, 1);
}

TEST(Pulses, SpawnRate) {
  struct Case {
    float rate, per_second;
  };
  // The rate of spawning is flat at 0.6 a second up to 1000, doubles by 10000 and stops at 4,
  // however large the traffic.
  for (const Case& c : {Case{300, 0.6f}, {999, 0.6f}, {1000, 0.6f}, {10000, 1.2f}, {1e12f, 4.0f}}) {
    EXPECT_NEAR(spawn_rate(c.rate), c.per_second, 1e-5) << c.rate;
  }
}

TEST(Pulses, StreamsBelowThresholdsAndTheCap) {
  MarkerSet set;
  set.home = {10, 500};
  set.markers.push_back(marker("Seam", WORLD_WIDTH - 10, 500, 100));
  const float dt = 1.0f / 60;

  struct Case {
    float rate;
    int at_least, at_most;  // pulses over 100 s
  };
  // 100 s at 0.6 a second should give about 60 pulses, with 15 allowed either way. One unit below
  // 300 there must be none at all.
  for (const Case& c : {Case{299, 0, 0}, {300, 45, 75}}) {
    Pulses pulses;
    std::unordered_map<std::string, Rates> live{{"Seam", {c.rate, 0}}};
    int spawned = 0;
    std::size_t alive = 0;
    for (int i = 0; i < 6000; ++i) {
      pulses.step(&live, set, dt);
      // Only growth of the list is counted, so a pulse that starts in the same step as another
      // ends is missed.
      if (pulses.pulses().size() > alive) spawned += static_cast<int>(pulses.pulses().size() - alive);
      alive = pulses.pulses().size();
    }
    EXPECT_GE(spawned, c.at_least) << c.rate;
    EXPECT_LE(spawned, c.at_most) << c.rate;
  }

  // Across the seam the way is short: 20 units, the shortest base of 0.8 s.
  Pulses pulses;
  std::unordered_map<std::string, Rates> fast{{"Seam", {1e12f, 1e12f}}};
  for (int i = 0; i < 100; ++i) pulses.step(&fast, set, 0.05f);
  ASSERT_FALSE(pulses.pulses().empty());
  for (const Pulse& p : pulses.pulses()) {
    EXPECT_GE(p.duration, 0.8f * 0.9f);
    EXPECT_LE(p.duration, 0.8f * 1.1f);
  }

  // Fifteen busy countries half a world away: the list stops at 240.
  MarkerSet busy;
  busy.home = {10, 500};
  std::unordered_map<std::string, Rates> all;
  for (int i = 0; i < 15; ++i) {
    const std::string label = "C" + std::to_string(i);
    busy.markers.push_back(marker(label, 1034, 500, 100));
    all[label] = {1e12f, 1e12f};
  }
  Pulses capped;
  std::size_t most = 0;
  for (int i = 0; i < 400; ++i) {
    capped.step(&all, busy, 0.05f);
    most = std::max(most, capped.pulses().size());
  }
  // Equality checks two things: the cap is never passed, and this load does reach it.
  EXPECT_EQ(most, MAX_PULSES);
  // No label with a marker: nothing is created.
  Pulses orphan;
  std::unordered_map<std::string, Rates> unknown{{"Nowhere", {1e6f, 1e6f}}};
  for (int i = 0; i < 100; ++i) orphan.step(&unknown, set, 0.05f);
  EXPECT_TRUE(orphan.pulses().empty());
}

TEST(Pulses, RatesDecayAndEntriesGo) {
  MarkerSet set;
  Pulses pulses;
  std::unordered_map<std::string, Rates> live{{"A", {1000, 200}}};
  pulses.step(&live, set, 0.05f);
  ASSERT_EQ(pulses.smoothed().at("A").received, 1000);  // a new label takes its live rates as they are
  double t = 0;
  bool running = true;
  while (running && t < 10) {
    // Without live data the rates fall towards zero by exp(-t / 0.6). Sent starts at 200 and is
    // below 150 after about 0.17 s, but the entry stays until received gets there too, after 0.6 *
    // ln(1000 / 150) = 1.14 s. The tolerance of 0.06 covers one step of 0.05.
    running = pulses.step(nullptr, set, 0.05f);
    t += 0.05;
    if (pulses.smoothed().contains("A")) {
      EXPECT_NEAR(pulses.smoothed().at("A").received, 1000 * std::exp(-t / 0.6), 1.0) << t;
    }
  }
  EXPECT_FALSE(running);
  EXPECT_NEAR(t, 0.6 * std::log(1000.0 / 150), 0.06);  // gone once both are below 150
}

TEST(Pulses, PositionsFadeAndRunByDirection) {
  Pulses pulses;
  // A pulse fades in over the first 0.12 of its way and out over the last 0.12: 0.06 / 0.12 = 0.5
  // for the first, and (1 - 0.97) / 0.12 = 0.25 for the third.
  pulses.pulses() = {{"A", 0.06f, 1, Pulse::Direction::Outgoing}, {"A", 0.5f, 1, Pulse::Direction::Incoming},
                     {"A", 0.97f, 1, Pulse::Direction::Outgoing}, {"Gone", 0.5f, 1, Pulse::Direction::Outgoing}};
  const auto positions = pulses.positions({{"A", 3}});
  ASSERT_EQ(positions.size(), 3u);  // the pulse of a vanished marker is not drawn
  EXPECT_FLOAT_EQ(positions[0].t, 0.06f);
  EXPECT_FLOAT_EQ(positions[0].fade, 0.5f);
  EXPECT_FLOAT_EQ(positions[1].t, 0.5f);
  EXPECT_FLOAT_EQ(positions[1].fade, 1);
  EXPECT_NEAR(positions[2].fade, 0.25f, 1e-5);
  EXPECT_EQ(positions[2].marker, 3u);
}

TEST(Paint, NoMarkersPaintsOnlyHome) {
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  MarkerSet set;
  set.home = {1000, 500};
  const Transform t{{0, 0}, {400, 300}, {1000, 500}, 1.0f};
  {
    // The painter lives in its own block so that it has finished with the image before the pixels
    // are read.
    QPainter painter(&image);
    paint(painter, set, t, std::nullopt, {}, {}, nullptr, PaintColours::for_dark(false));
  }
  int painted = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) continue;
      ++painted;
      EXPECT_LE(std::abs(x - 200), 16);
      EXPECT_LE(std::abs(y - 150), 16);
    }
  }
  EXPECT_GT(painted, 400);
  // The dot's centre is the home colour.
  EXPECT_EQ(image.pixelColor(200, 150).rgb(), QColor::fromRgba(PaintColours::for_dark(false).home).rgb());

  // A marker adds its ribbon in the marker colour.
  set.markers.push_back(marker("East", 1150, 500, 100));
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paint(painter, set, t, std::nullopt, {0}, {}, nullptr, PaintColours::for_dark(true));
  }
  // The same arc worked out in canvas pixels: home is at the middle of the 400 x 300 image, and
  // the marker 1150 - 1000 = 150 px to its right.
  const Arc arc = Arc::between({200, 150}, {350, 150}, 0);
  const Vec mid = arc.at(0.36f);  // s = 0.6 of the ribbon: wide and away from home
  const QColor seen = image.pixelColor(static_cast<int>(mid.x), static_cast<int>(mid.y));
  EXPECT_GT(seen.alpha(), 0);
}

}  // namespace
}  // namespace Sorvanel::map
