// The world map page in the main window on a private X server, over a
// database the agent's writer filled with flows to addresses in several
// countries, looked up in the bundled country database: the page light and
// dark, a hover card, live mode, real pointer and wheel input, and the
// pictures' decoding and release on the running page. Screenshots go to the
// folder in SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/keysym.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/aggregate/aggregate.h"
#include "core/query/reader.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/geo/geo.h"
#include "ui/lists/list_model.h"
#include "ui/main/main_window.h"
#include "ui/map/page/map_canvas.h"
#include "ui/map/page/world_map_model.h"
#include "ui/tests/fixture_db.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel::map {
namespace {

using namespace std::chrono_literals;
using testing::kNow;

const QUrl kPage("qrc:/qt/qml/Sorvanel/App/WorldMapPage.qml");
const std::filesystem::path kResources = std::filesystem::path(SORVANEL_APP_BUNDLE) / "Contents" / "Resources";

QImage grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(150);
  QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
  return image;
}

std::string display() { return qEnvironmentVariable("DISPLAY").toStdString(); }

// The background threads and the Qt event loop of the window app, with its
// timers on a manual clock: a 10 s wait passes when the test says so.
class HeldTimers : public executor::ThreadExecutor {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers_.emplace(std::pair{now_ + delay, order_++}, std::move(task));
  }
  void advance(std::chrono::milliseconds step) {
    const auto end = now_ + step;
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
      const auto first = timers_.begin();
      now_ = first->first.first;
      std::function<void()> task = std::move(first->second);
      timers_.erase(first);
      task();
      QCoreApplication::processEvents();
    }
    now_ = end;
  }

 private:
  std::chrono::milliseconds now_{0};
  std::uint64_t order_ = 0;
  std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> timers_;
};

// The bundle's pictures, read through a gate that can hold a decoding
// under way, counting decodings, the threads they ran on and how many ran
// at once.
struct Decodes {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;
  int started = 0;
  int running = 0;
  int most_at_once = 0;
  std::set<std::thread::id> threads;

  artwork::PictureFiles files() {
    const artwork::PictureFiles bundle = artwork::PictureFiles::in(kResources);
    return {[this, bundle](artwork::Variant v) {
              std::unique_lock lock(mutex);
              ++started;
              most_at_once = std::max(most_at_once, ++running);
              threads.insert(std::this_thread::get_id());
              opened.wait(lock, [this] { return open; });
              lock.unlock();
              return bundle.world(v);
            },
            [this, bundle](artwork::Variant v) {
              QByteArray bytes = bundle.glow(v);
              const std::lock_guard lock(mutex);
              --running;
              return bytes;
            }};
  }
  void set_open(bool value) {
    {
      const std::lock_guard lock(mutex);
      open = value;
    }
    opened.notify_all();
  }
  int count() {
    const std::lock_guard lock(mutex);
    return started;
  }
  int now_running() {
    const std::lock_guard lock(mutex);
    return running;
  }
  int most() {
    const std::lock_guard lock(mutex);
    return most_at_once;
  }
  bool ran_on(std::thread::id thread) {
    const std::lock_guard lock(mutex);
    return threads.contains(thread);
  }
};

class MapPageTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    // Without the fetched map data the build has neither (it says so).
    if (!std::filesystem::exists(SORVANEL_BUNDLED_COUNTRY_DATABASE)) {
      GTEST_SKIP() << "no country database in the bundle: scripts/fetch-data could not fetch it";
    }
    if (!std::filesystem::exists(kResources / "world-map-light.png")) {
      GTEST_SKIP() << "no world map pictures in the bundle: scripts/fetch-data could not fetch the world atlas";
    }
    reader_ = geo::CountryReader::open(SORVANEL_BUNDLED_COUNTRY_DATABASE);
    ASSERT_NE(reader_, nullptr);
  }
  void TearDown() override {
    PageRegistry::set(state::Page::Kind::WorldMap, kPage, WorldMapModel::make);
    sorvanel_fire::appearance::force(2);
    FixtureDb::TearDown();
  }

  // Flows to the United States, the Netherlands, Japan, Australia and
  // Brazil (most bytes first), and one to a private address, which has no
  // country.
  void traffic() {
    const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
    const std::string mail = "/Applications/Mail.app/Contents/MacOS/Mail";
    connection(1, browser, "www.google.com", "8.8.8.8", kNow, 9'000'000, 400'000);
    connection(2, mail, "ripe.net", "193.0.6.139", kNow, 3'000'000, 100'000);
    connection(3, browser, "www.osaka-u.ac.jp", "133.1.1.1", kNow, 1'500'000, 80'000);
    connection(4, mail, "apnic.net", "202.12.29.205", kNow, 800'000, 20'000);
    connection(5, browser, "registro.br", "200.160.2.3", kNow, 300'000, 9'000);
    connection(6, browser, "nas.local", "192.168.1.20", kNow, 50'000, 1'000);
  }

  // The traffic above and an hour already rolled up two hours before it,
  // which the reader keeps for the windows of a week that hold it.
  void traffic_with_a_settled_hour() {
    traffic();
    connection(7, "/Applications/Mail.app/Contents/MacOS/Mail", "ripe.net", "193.0.6.139", kNow - 2 * 3'600'000,
               700'000, 9'000);
    ASSERT_TRUE(sorvanel_core::aggregate::run_at(store().conn, 0ms, sorvanel_core::event::Timestamp{kNow},
                                                 [](std::chrono::milliseconds) {}));
  }

  state::AppState::Services services() {
    state::AppState::Services s;
    s.now = [] { return sorvanel_core::event::Timestamp{kNow + 5'000}; };
    s.track = [](const sorvanel_analytics::UsageEvent&) {};
    s.country = [reader = reader_.get()](const sorvanel_core::net::IpAddr& address) -> std::optional<load::Country> {
      auto point = reader->lookup(address.to_string());
      if (!point) return std::nullopt;
      return load::Country{point->code, point->longitude, point->latitude, point->name};
    };
    return s;
  }

  // The map page's model made with the bundle's pictures (or `files`) and
  // a fixed home in central Europe; called once the window has entered its
  // own pages.
  void register_page(std::optional<artwork::PictureFiles> files = std::nullopt) {
    PageRegistry::set(state::Page::Kind::WorldMap, kPage, [this, files](StateObject& state) {
      WorldMapModel::Options options;
      options.pictures = files.value_or(artwork::PictureFiles::in(kResources));
      options.home = project(10, 50);
      options.open_url = [this](const QUrl& url) { opened_.push_back(url); };
      model_ = new WorldMapModel(state, std::move(options));
      return model_;
    });
  }

  // Opens the map page and waits until its pictures and markers are in.
  void open_map(MainWindow& main) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window(), 20000));
    main.state().setPage("map");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_ != nullptr && model_->pictures().has_value(); }, 30000));
    const bool all = QTest::qWaitFor([&] { return model_->map().markers()->markers.size() == 5; }, 10000);
    std::string labels;
    for (const Marker& m : model_->map().markers()->markers) labels += m.label + ";";
    ASSERT_TRUE(all) << labels;
    QTest::qWait(300);
  }

  QQuickItem* item(MainWindow& main, const QString& name) { return main.window()->findChild<QQuickItem*>(name); }

  // The window-relative centre of an item and its place on the screen.
  QPoint screen_centre(QQuickItem* it) {
    return it->mapToGlobal(QPointF(it->width() / 2, it->height() / 2)).toPoint();
  }

  std::unique_ptr<geo::CountryReader> reader_;
  WorldMapModel* model_ = nullptr;
  std::vector<QUrl> opened_;
};

// The item named `name` in the tree of items under `root`.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) return child;
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

// The first chip shown for a country, among the canvas's children.
QQuickItem* chip_of(QQuickItem* canvas, std::size_t index) {
  for (QQuickItem* it : canvas->childItems()) {
    if (!it->objectName().startsWith("chip-") || !it->isVisible()) continue;
    // The number is index x 64 + copy + 32, the copy within [-32, 32).
    if (static_cast<std::size_t>(it->objectName().mid(5).toLongLong() / 64) == index) return it;
  }
  return nullptr;
}

TEST_F(MapPageTest, ShowsTheCountriesLightAndDarkAndOpensTheCardOfAHoveredOne) {
  traffic();
  executor::ThreadExecutor executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(0);
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Hour));
  ASSERT_NO_FATAL_FAILURE(open_map(main));

  const auto& markers = model_->map().markers()->markers;
  std::vector<std::string> labels;
  for (const Marker& m : markers) labels.push_back(m.label);
  // The country data names countries by their codes.
  EXPECT_EQ(labels, (std::vector<std::string>{"US", "NL", "JP", "AU", "BR"}));
  EXPECT_EQ(item(main, "map-notice")->isVisible(), false);
  EXPECT_EQ(item(main, "map-credit")->property("text").toString(), "Locations: IPtoASN");

  QImage light = grab(main.window(), "map_page_light");
  // The sea of the light picture is a clear blue; the map's own backing
  // colour never shows at this zoom.
  // The Atlantic west of Spain.
  QQuickItem* canvas = item(main, "mapCanvas");
  const Vec atlantic = model_->map().transform().to_window(project(-20, 42));
  const QPointF probe = canvas->mapToScene({static_cast<qreal>(atlantic.x), static_cast<qreal>(atlantic.y)});
  const QColor sea = light.pixelColor(probe.toPoint());
  EXPECT_GT(sea.blue(), sea.red() + 40) << sea.name().toStdString();

  // Resting the pointer on the Netherlands' chip opens its card.
  QQuickItem* netherlands = chip_of(canvas, 1);
  ASSERT_NE(netherlands, nullptr);
  const QPoint at = screen_centre(netherlands);
  sorvanel_fire::testing::move_pointer(display(), at.x(), at.y() + 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->card_opacity() >= 1.0; }, 5000));
  EXPECT_EQ(model_->card().value("title").toString(), "NL");
  const QVariantList sections = model_->card().value("sections").toList();
  ASSERT_EQ(sections.size(), 2);
  EXPECT_EQ(sections[0].toMap().value("label").toString(), "Destinations");
  EXPECT_EQ(sections[1].toMap().value("label").toString(), "Apps");
  const QVariantMap app = sections[1].toMap().value("rows").toList().value(0).toMap();
  EXPECT_EQ(app.value("name").toString(), "Mail");
  EXPECT_EQ(app.value("bytes").toString(), "3.1 MB");
  QQuickItem* card = item(main, "card");
  ASSERT_TRUE(card->isVisible());
  // The card stands above the chip (it has room there).
  EXPECT_LT(card->mapToScene({0, card->height()}).y(), netherlands->mapToScene({0, 0}).y());
  // Straight from the chip into the card, onto its first app: it stays.
  QQuickItem* mail = find_item(card, "Apps-0");
  ASSERT_NE(mail, nullptr);
  const QPoint row = screen_centre(mail);
  sorvanel_fire::testing::move_pointer(display(), row.x(), row.y());
  QTest::qWait(500);
  EXPECT_TRUE(model_->card_shown());
  EXPECT_EQ(model_->card_opacity(), 1.0);
  grab(main.window(), "map_page_card_light");

  sorvanel_fire::appearance::force(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->pictures() && model_->pictures()->variant == artwork::Variant::Dark; },
                              30000));
  const QImage dark = grab(main.window(), "map_page_card_dark");
  const QColor night = dark.pixelColor(probe.toPoint());
  EXPECT_LT(night.lightness(), sea.lightness() - 60) << night.name().toStdString();

  // Out of the card, away from the chip: it closes.
  sorvanel_fire::testing::move_pointer(display(), at.x(), at.y() + 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->card_shown(); }, 5000));
  grab(main.window(), "map_page_dark");

  // The credit opens the data's provider; its press does not reach the map.
  const auto last_input = model_->map().viewport().last_input;
  const QPoint credit = screen_centre(item(main, "map-credit"));
  sorvanel_fire::testing::click_at(display(), credit.x(), credit.y());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, 5000));
  EXPECT_EQ(opened_, (std::vector<QUrl>{QUrl("https://iptoasn.com/")}));
  EXPECT_EQ(model_->map().viewport().last_input, last_input);

  // Once more onto the chip, into the card, and a click on the app: its page.
  sorvanel_fire::testing::move_pointer(display(), at.x(), at.y() + 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->card_opacity() >= 1.0; }, 5000));
  sorvanel_fire::testing::click_at(display(), row.x(), row.y());
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.state().page() == "app"; }, 5000));
  EXPECT_EQ(main.state().state().page().app, "/Applications/Mail.app");
}

TEST_F(MapPageTest, DragPansTheWheelScrollsAndControlWheelZooms) {
  traffic();
  executor::ThreadExecutor executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(0);
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Hour));
  ASSERT_NO_FATAL_FAILURE(open_map(main));
  QQuickItem* canvas = item(main, "mapCanvas");
  const Viewport& camera = model_->map().viewport();
  // Somewhere on the open sea, away from every chip.
  const QPoint start = canvas->mapToGlobal(QPointF(80, canvas->height() * 0.72)).toPoint();

  struct Step {
    const char* what;
    std::function<void()> input;
    std::function<bool(const Viewport& before, const Viewport& after)> moved;
  };
  const std::string x = display();
  const Step steps[] = {
      {"dragging to the right brings the west into view",
       [&] {
         sorvanel_fire::testing::move_pointer(x, start.x(), start.y());
         sorvanel_fire::testing::press_button(x);
         for (int i = 1; i <= 10; ++i) {
           sorvanel_fire::testing::move_pointer(x, start.x() + 30 * i, start.y());
           QTest::qWait(16);
         }
         QTest::qWait(150);  // a pause before the release throws nothing
         sorvanel_fire::testing::release_button(x);
       },
       [](const Viewport& b, const Viewport& a) {
         return shortest_offset(b.centre_x, a.centre_x, b.world_width) < -100 && a.zoom == b.zoom;
       }},
      {"wheel towards the user scrolls south",
       [&] { sorvanel_fire::testing::turn_wheel(x, -3); },
       [](const Viewport& b, const Viewport& a) { return a.centre_y > b.centre_y && a.zoom == b.zoom; }},
      {"control and the wheel towards the user zoom out",
       [&] { sorvanel_fire::testing::turn_wheel(x, -3, {XK_Control_L}); },
       [](const Viewport& b, const Viewport& a) { return a.zoom < b.zoom && a.zoom >= a.zoom_min(); }},
  };
  for (const Step& s : steps) {
    const Viewport before = camera;
    s.input();
    // Once the camera has moved, until it comes to rest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.moved(before, camera); }, 20000)) << s.what;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return !camera.last_frame && !camera.dragging && camera.zoom_velocity == 0 &&
                 camera.bounce_velocity_zoom == 0 && camera.bounce_velocity_y == 0;
        },
        20000))
        << s.what;
    EXPECT_TRUE(s.moved(before, camera)) << s.what << ": centre " << before.centre_x << "," << before.centre_y << " -> "
                                         << camera.centre_x << "," << camera.centre_y << ", zoom " << before.zoom
                                         << " -> " << camera.zoom;
  }
  grab(main.window(), "map_page_moved");
}

// The canvas holds the part of the world picture in view at the size it is
// drawn, with a margin for small pans: not the level it is scaled from, up
// to twice as wide and high. Zooming out step by step, at rest after each.
TEST_F(MapPageTest, TheCanvasHoldsThePictureAtTheSizeItIsDrawn) {
  traffic();
  executor::ThreadExecutor executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(0);
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Hour));
  ASSERT_NO_FATAL_FAILURE(open_map(main));
  auto* canvas = qobject_cast<MapCanvas*>(item(main, "mapCanvas"));
  ASSERT_NE(canvas, nullptr);
  const Viewport& camera = model_->map().viewport();
  const int margin = 2 * (artwork::WorldPicture::kTile / 2) + 2;
  const auto bound = static_cast<std::size_t>(4 * (canvas->width() + margin) * (canvas->height() + margin));
  const QPoint over = canvas->mapToGlobal(QPointF(80, canvas->height() * 0.72)).toPoint();
  sorvanel_fire::testing::move_pointer(display(), over.x(), over.y());
  for (int step = 0; step < 4; ++step) {
    if (step > 0) {
      const float zoom = camera.zoom;
      sorvanel_fire::testing::turn_wheel(display(), -2, {XK_Control_L});
      ASSERT_TRUE(QTest::qWaitFor([&] { return camera.zoom < zoom || zoom <= camera.zoom_min(); }, 20000)) << step;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return !camera.last_frame && camera.zoom_velocity == 0 && camera.bounce_velocity_zoom == 0; }, 20000))
          << step;
    }
    // Within a few frames of the camera coming to rest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->held_bytes() > 0 && canvas->held_bytes() <= bound; }, 5000))
        << "step " << step << ": " << canvas->held_bytes() << " bytes held, at most " << bound << " (zoom "
        << camera.zoom << ")";
  }
}

TEST_F(MapPageTest, LiveModeSendsParticlesAlongTheArcs) {
  traffic();
  executor::ThreadExecutor executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(1);  // after the window took the settings' appearance
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Live));
  ASSERT_NO_FATAL_FAILURE(open_map(main));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->map().pulses().pulses().empty(); }, 10000));
  EXPECT_TRUE(model_->map().pulses().smoothed().contains("US"));
  QTest::qWait(800);
  grab(main.window(), "map_page_live_dark");
}

TEST_F(MapPageTest, AWindowWithoutTrafficShowsTheNotice) {
  store();  // an empty database
  executor::ThreadExecutor executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(0);
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::FifteenMinutes));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window(), 20000));
  main.state().setPage("map");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_ != nullptr && model_->pictures().has_value(); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->notice().isEmpty(); }, 10000));
  EXPECT_EQ(model_->notice(), "No internet traffic: last 15 minutes");
  EXPECT_TRUE(item(main, "map-notice")->isVisible());
  grab(main.window(), "map_page_no_traffic_light");
}

TEST_F(MapPageTest, PicturesAreDecodedInTheBackgroundOnceAndLetGoTenSecondsAfterLeaving) {
  store();  // an empty database
  Decodes decodes;
  HeldTimers executor;
  MainWindow main(database(), false, executor, services());
  register_page(decodes.files());
  sorvanel_fire::appearance::force(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window(), 20000));
  auto shown = [&] { return model_->pictures().has_value(); };

  // Left while the first decoding is still under way: 10 s later the load
  // is cancelled and nothing remains, even once the decoding ends.
  decodes.set_open(false);
  main.state().setPage("map");
  ASSERT_TRUE(QTest::qWaitFor([&] { return decodes.count() == 1; }, 10000));
  QTest::qWait(200);  // frames keep asking for the same pictures
  EXPECT_EQ(decodes.count(), 1);
  main.state().setPage("overview");
  EXPECT_TRUE(model_->artwork().release_waiting());
  executor.advance(10s);
  EXPECT_FALSE(model_->artwork().pending_variant());
  decodes.set_open(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return decodes.now_running() == 0; }, 20000));
  QTest::qWait(200);
  EXPECT_FALSE(model_->artwork().images());
  EXPECT_FALSE(shown());

  // Back on the map: decoded again, once, off the UI thread.
  main.state().setPage("map");
  ASSERT_TRUE(QTest::qWaitFor(shown, 30000));
  EXPECT_EQ(decodes.count(), 2);
  EXPECT_EQ(decodes.most(), 1);
  EXPECT_FALSE(decodes.ran_on(std::this_thread::get_id()));

  // Away for 5 s: kept. Away for 10 s: let go; the next visit decodes anew.
  struct Visit {
    std::chrono::milliseconds away;
    bool kept;
    int decodes;
  };
  for (const Visit& v : {Visit{5s, true, 2}, {10s, false, 3}}) {
    main.state().setPage("overview");
    executor.advance(v.away);
    QTest::qWait(100);
    EXPECT_EQ(shown(), v.kept) << v.away.count();
    EXPECT_EQ(model_->artwork().images().has_value(), v.kept) << v.away.count();
    main.state().setPage("map");
    ASSERT_TRUE(QTest::qWaitFor(shown, 30000));
    EXPECT_EQ(decodes.count(), v.decodes) << v.away.count();
  }
  EXPECT_EQ(decodes.most(), 1);
}

TEST_F(MapPageTest, TheWindowsDataGoesTenSecondsAfterLeavingWithThePictures) {
  ASSERT_NO_FATAL_FAILURE(traffic_with_a_settled_hour());
  using sorvanel_core::query::Reader;
  using sorvanel_core::query::SettledRows;
  // What the reader keeps for the map: the bytes its forget call lets go.
  const auto map_hours = [] {
    const std::size_t kept = SettledRows::kept_bytes();
    Reader::forget_map_traffic();
    return kept - SettledRows::kept_bytes();
  };
  HeldTimers executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  sorvanel_fire::appearance::force(0);
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Week));
  ASSERT_NO_FATAL_FAILURE(open_map(main));
  const auto held = [&] {
    return main.state().state().cached(state::Page::of(state::Page::Kind::WorldMap)) != nullptr;
  };
  ASSERT_TRUE(held());
  ASSERT_GT(SettledRows::kept_bytes(), 0u);

  // Away for 5 s: the data, markers and pictures stay. Away for 10 s: the
  // state's copy of the window's data, the markers made of it, the
  // reader's hours of it and the pictures are gone; back on the map, the
  // window is read again.
  struct Visit {
    std::chrono::milliseconds away;
    bool kept;
  };
  for (const Visit& v : {Visit{5s, true}, {10s, false}}) {
    main.state().setPage("overview");
    executor.advance(v.away);
    QTest::qWait(100);
    EXPECT_EQ(held(), v.kept) << v.away.count();
    EXPECT_EQ(model_->map().has_data(), v.kept) << v.away.count();
    EXPECT_EQ(model_->map().markers()->markers.size(), v.kept ? 5u : 0u) << v.away.count();
    if (!v.kept) {
      EXPECT_EQ(model_->elements()->rowCount(), 0);
      EXPECT_EQ(map_hours(), 0u);
    }
    EXPECT_EQ(model_->pictures().has_value(), v.kept) << v.away.count();
    main.state().setPage("map");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->map().markers()->markers.size() == 5; }, 10000));
    EXPECT_TRUE(held());
    // Back in time: nothing waits to be let go.
    executor.advance(60s);
    EXPECT_TRUE(held());
  }
}

TEST_F(MapPageTest, TheMapOfADayOrMoreLetsGoOfTheOtherPagesDataButNotTheirHours) {
  ASSERT_NO_FATAL_FAILURE(traffic_with_a_settled_hour());
  using sorvanel_core::query::Reader;
  using sorvanel_core::query::SettledRows;
  SettledRows::forget();
  HeldTimers executor;
  MainWindow main(database(), false, executor, services());
  register_page();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window(), 20000));
  const auto overview = state::Page::of(state::Page::Kind::Overview);
  const auto loaded = [&] {
    const state::CachedPage* cached = main.state().state().cached(overview);
    return cached != nullptr && cached->data != nullptr;
  };
  main.state().setWindow(static_cast<int>(state::TimeWindow::Week));
  // The Destinations page's model holds its rows while another page shows,
  // for as long as the state keeps its data.
  main.state().setPage("destinations");
  auto* destinations = qobject_cast<lists::ListModel*>(main.state().page_model());
  ASSERT_NE(destinations, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return destinations->row_list().count() > 0; }, 20000));
  main.state().setPage("overview");
  ASSERT_TRUE(QTest::qWaitFor(loaded, 20000));
  const std::size_t overview_kept = SettledRows::kept_bytes();
  ASSERT_GT(overview_kept, 0u);

  // The live map leaves the Overview's data for going back to it, and the
  // Destinations page's rows.
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Live));
  ASSERT_NO_FATAL_FAILURE(open_map(main));
  EXPECT_TRUE(loaded());
  EXPECT_EQ(SettledRows::kept_bytes(), overview_kept);
  EXPECT_TRUE(destinations->has_data());
  EXPECT_GT(destinations->row_list().count(), 0);

  // Choosing 7 days on the map lets them go, with the windows their
  // reports were made of: without the map's own, what stays kept is the
  // pages' hours alone, less than they and their windows counted, not
  // nothing.
  main.state().setMapWindow(static_cast<int>(state::TimeWindow::Week));
  EXPECT_FALSE(loaded());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !destinations->has_data(); }, 10000));
  EXPECT_EQ(destinations->row_list().count(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->map().has_data(); }, 10000));
  Reader::forget_map_traffic();
  EXPECT_GT(SettledRows::kept_bytes(), 0u);
  EXPECT_LT(SettledRows::kept_bytes(), overview_kept);

  // Going back loads the Overview again; coming to the map of 7 days lets
  // it go again.
  main.state().setPage("overview");
  ASSERT_TRUE(QTest::qWaitFor(loaded, 20000));
  main.state().setPage("map");
  EXPECT_FALSE(loaded());
}

}  // namespace
}  // namespace Sorvanel::map
