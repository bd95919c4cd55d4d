// The Timeline page in the main window on a private X server, over a
// database the agent's writer filled: the chart for 1h and 24h, its hover
// card, a selection dragged on the strip, light and dark, and real pointer
// input (a drag pans, Ctrl+wheel zooms). Screenshots go to the folder in
// SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/main_window.h"
#include "ui/main/root_object.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/zone.h"
#include "ui/timeline/quick/timeline_items.h"
#include "ui/timeline/quick/timeline_model.h"

#include <X11/keysym.h>
#include <cmath>

// The other modules are imported by the window tests beside this one.
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {
namespace {

using namespace std::chrono_literals;
using testing::kNow;
namespace xt = sorvanel_fire::testing;

constexpr std::int64_t kMinute = 60'000;

const char* const kPrograms[] = {
    "/Applications/Mail.app/Contents/MacOS/Mail",       "/Applications/Safari.app/Contents/MacOS/Safari",
    "/Applications/Music.app/Contents/MacOS/Music",     "/Applications/Slack.app/Contents/MacOS/Slack",
    "/usr/libexec/nsurlsessiond",                       "/Applications/Xcode.app/Contents/MacOS/Xcode",
    "/Applications/Photos.app/Contents/MacOS/Photos",   "/usr/sbin/mDNSResponder",
    "/Applications/Zoom.app/Contents/MacOS/zoom.us",    "/Applications/Notes.app/Contents/MacOS/Notes",
};

void save(QQuickWindow* window, const QString& name) {
  QTest::qWait(150);
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  window->grabWindow().save(folder + "/" + name + ".png");
}

class TimelineWindowTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    // One connection a minute over the last hour, then one every ten
    // minutes over the 23 hours before, spread over ten programs.
    std::uint8_t id = 1;
    for (int i = 0; i < 60; ++i, ++id) {
      connection(id, kPrograms[(i * 7) % 10], "example.com", "198.51.100.7", kNow - (i + 1) * kMinute,
                 static_cast<std::uint64_t>(20'000 + (i % 9) * 9'000), static_cast<std::uint64_t>(3'000 + i * 50));
    }
    for (int i = 0; i < 138; ++i, ++id) {
      connection(id, kPrograms[(i * 3) % 10], "example.org", "198.51.100.8", kNow - kMinute * (61 + i * 10),
                 static_cast<std::uint64_t>(50'000 + (i % 13) * 30'000), static_cast<std::uint64_t>(8'000 + i * 90));
    }
    store_.reset();
  }
  void TearDown() override {
    sorvanel_fire::appearance::force(2);
    FixtureDb::TearDown();
  }

  // Runs queued work and moves the clock on until the frames have settled.
  void settle(executor::ManualExecutor& executor) {
    for (int i = 0; i < 30; ++i) {
      executor.run_until_idle();
      executor.advance(50ms);
      QTest::qWait(16);
    }
  }

  static QPoint global(QQuickItem* item, double fx, double fy) {
    return item->mapToGlobal(QPointF(fx * item->width(), fy * item->height())).toPoint();
  }

  // The fixed clock, and no usage events sent.
  static state::AppState::Services services() {
    state::AppState::Services out;
    out.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    out.track = [](const sorvanel_analytics::UsageEvent&) {};
    return out;
  }

  // The Timeline page once its data is in; none when it does not come.
  static TimelineModel* show_timeline(MainWindow& main, executor::ManualExecutor& executor) {
    main.state().setPage("timeline");
    TimelineModel* model = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          executor.run_until_idle();
          model = qobject_cast<TimelineModel*>(main.state().page_model());
          return model != nullptr && model->has_data();
        },
        10000);
    return shown ? model : nullptr;
  }

  testing::PinnedZone zone_{"UTC0"};
};

TEST_F(TimelineWindowTest, ShowsTheChartAndTakesRealPointerInput) {
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  TimelineModel* model = show_timeline(main, executor);
  ASSERT_NE(model, nullptr);
  auto& view = model->view();
  auto* chart = window->findChild<TimelineChartItem*>("timeline-chart");
  auto* strip = window->findChild<ScrubberItem*>("timeline-strip");
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(strip, nullptr);
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  // The pointer starts away from the chart: no card before the hover below.
  xt::move_pointer(display, 1, 1);

  model->setWindow(1);  // 1h
  settle(executor);
  EXPECT_EQ(model->bucket_text(), "1 minute per bar");
  EXPECT_EQ(model->apps().size(), 9);  // eight programs and the rest
  save(window, "timeline_1h_light");

  model->setWindow(2);  // 24h
  settle(executor);
  EXPECT_EQ(model->bucket_text(), "30 minutes per bar");
  save(window, "timeline_24h_light");

  // Hovering a recent bar opens its card once the delay has passed.
  xt::move_pointer(display, global(chart, 0.9, 0.5).x(), global(chart, 0.9, 0.5).y());
  QTest::qWait(50);
  executor.advance(300ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chart->card_visible(); }, 3000));
  EXPECT_FALSE(chart->card_title().isEmpty());
  save(window, "timeline_hover_light");

  // A drag to the right by a fifth of the chart shows a fifth of a span earlier.
  const auto before = view.range();
  const QPoint from = global(chart, 0.5, 0.5);
  const auto chart_width = static_cast<int>(chart->width());
  xt::move_pointer(display, from.x(), from.y());
  xt::press_button(display);
  for (int step = 1; step <= 5; ++step) {
    xt::move_pointer(display, from.x() + step * chart_width / 25, from.y());
    QTest::qWait(30);
  }
  xt::release_button(display);
  // Real input reaches the window when the X server and a busy machine let
  // it: wait for its effect rather than a fixed time.
  const auto moved = [&] {
    return static_cast<double>(before.start - view.range().start) / static_cast<double>(before.end - before.start);
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(moved() - 0.2) <= 0.02; }, 5000));
  EXPECT_EQ(view.time_window(), std::nullopt);
  EXPECT_NEAR(moved(), 0.2, 0.02);
  settle(executor);

  // Ctrl and a notch of the wheel towards the user widens the range.
  const std::int64_t span = view.range().end - view.range().start;
  xt::turn_wheel(display, -1, {XK_Control_L});
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.range().end - view.range().start > span; }, 5000));
  EXPECT_GT(view.range().end - view.range().start, span);
  settle(executor);

  // A press left of the strip's selection centres it there and drags it.
  const auto chosen = view.range();
  const QPoint on_strip = global(strip, 0.15, 0.5);
  xt::move_pointer(display, on_strip.x(), on_strip.y());
  xt::press_button(display);
  QTest::qWait(30);
  xt::move_pointer(display, on_strip.x() + 10, on_strip.y());
  QTest::qWait(30);
  xt::release_button(display);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.dragging() && view.range().start < chosen.start; }, 5000));
  EXPECT_LT(view.range().start, chosen.start);
  EXPECT_FALSE(view.dragging());
  settle(executor);
  save(window, "timeline_scrub_light");

  // Dark: the same page in the dark palette, with its card.
  model->setWindow(2);
  settle(executor);
  sorvanel_fire::appearance::force(1);
  settle(executor);
  EXPECT_TRUE(model->dark());
  save(window, "timeline_24h_dark");
  xt::move_pointer(display, global(chart, 0.3, 0.5).x(), global(chart, 0.3, 0.5).y());
  QTest::qWait(50);
  xt::move_pointer(display, global(chart, 0.3, 0.5).x() + 2, global(chart, 0.3, 0.5).y());
  QTest::qWait(50);
  executor.advance(300ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chart->card_visible(); }, 3000));
  save(window, "timeline_hover_dark");
}

// The page follows the sidebar's fold: a 1120 px window has four program
// columns with the sidebar shown and five with it folded, and the chart
// grows with them. The hover card is as wide as its longest name, a pinch
// zooms, and every program without a picture has a letter tile in its
// colour. Light and dark.
TEST_F(TimelineWindowTest, TheFoldTheCardThePinchAndTheTiles) {
  // A program with a long name, the largest in the last minutes.
  connection(250, "/opt/tools/an-uncommonly-long-program-name-for-the-card", "example.net", "198.51.100.9",
             kNow - 90'000, 900'000, 9'000);
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  TimelineModel* model = show_timeline(main, executor);
  ASSERT_NE(model, nullptr);
  auto* chart = window->findChild<TimelineChartItem*>("timeline-chart");
  ASSERT_NE(chart, nullptr);
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  xt::move_pointer(display, 1, 1);
  model->setWindow(1);
  settle(executor);
  ASSERT_EQ(window->width(), 1120);
  EXPECT_EQ(model->columns(), 4);
  const double shown_width = chart->width();

  // Every known program has its letter tile's colour.
  for (const QVariant& row : model->apps()) {
    const QVariantMap map = row.toMap();
    if (!map["known"].toBool()) continue;
    EXPECT_TRUE(map["colour"].value<QColor>().isValid()) << map["label"].toString().toStdString();
  }

  main.state().root_view().toggleFold();
  executor.advance(400ms);
  settle(executor);
  EXPECT_EQ(model->columns(), 5);
  EXPECT_NEAR(chart->width() - shown_width, 204, 1);

  // The card over the bar of the long program's connection names it in full.
  auto names_it = [&] {
    for (const QVariant& row : chart->card_rows())
      if (row.toMap()["label"].toString().startsWith("an-uncommonly")) return true;
    return false;
  };
  bool found = false;
  for (int i = 0; i < 40 && !found; ++i) {
    const double fx = 0.995 - i * 0.005;
    xt::move_pointer(display, global(chart, fx, 0.5).x(), global(chart, fx, 0.5).y());
    QTest::qWait(30);
    executor.advance(300ms);
    found = QTest::qWaitFor([&] { return chart->card_visible() && names_it(); }, 300);
  }
  ASSERT_TRUE(found);
  QTest::qWait(100);
  QQuickItem* card = chart->findChild<QQuickItem*>("timeline-card");
  ASSERT_NE(card, nullptr);
  EXPECT_GT(card->width(), 190);
  for (const auto* text : card->findChildren<QQuickItem*>()) {
    if (text->property("elide").isValid() && text->property("truncated").toBool())
      ADD_FAILURE() << "cut: " << text->property("text").toString().toStdString();
  }
  save(window, "timeline_folded_card_light");
  sorvanel_fire::appearance::force(1);
  settle(executor);
  save(window, "timeline_folded_card_dark");
  sorvanel_fire::appearance::force(0);

  // A pinch outwards over the chart narrows the range; the gesture's end
  // settles it.
  xt::move_pointer(display, 1, 1);
  settle(executor);
  auto& view = model->view();
  const std::int64_t span = view.range().end - view.range().start;
  const QPointF at = chart->mapToScene(QPointF(chart->width() / 2, chart->height() / 2));
  auto pinch = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, window->mapToGlobal(at),
                              value, QPointF());
    QCoreApplication::sendEvent(window, &event);
  };
  pinch(Qt::BeginNativeGesture, 0);
  pinch(Qt::ZoomNativeGesture, 0.2);
  pinch(Qt::ZoomNativeGesture, 0.2);
  pinch(Qt::EndNativeGesture, 0);
  settle(executor);
  EXPECT_LT(view.range().end - view.range().start, span);
  main.state().root_view().toggleFold();
  executor.advance(400ms);
  executor.run_until_idle();
}

}  // namespace
}  // namespace Sorvanel
