// The live card over the agent's rate log and the rate bars over a
// program's page data, in a window: the card's bars move between two
// screenshots a second apart, and the rate bars show the page's rates.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "core/rate_log.h"
#include "ui/main/live_views.h"
#include "ui/main/main_window.h"
#include "ui/tests/fixture_db.h"

namespace Sorvanel {
namespace {

using sorvanel_core::event::Timestamp;

QString screenshots() {
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  return folder;
}

class LiveViewsTest : public testing::FixtureDb {
 protected:
  QQuickWindow* open(QQmlApplicationEngine& engine, StateObject& state, const char* body, bool dark) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{"appState", QVariant::fromValue(&state)}, {"dark", dark}});
    engine.loadData(QByteArray(R"(
import QtQuick
import Sorvanel.App
import Sorvanel.Controls
Window {
    id: root
    required property QtObject appState
    required property bool dark
    width: 320; height: 288; visible: true
    color: colours.background
    Palette { id: colours; dark: root.dark }
)") + body + "\n}\n");
    if (engine.rootObjects().size() != 1) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window != nullptr && !QTest::qWaitForWindowExposed(window, 20000)) return nullptr;
    return window;
  }
  executor::ManualExecutor executor_;
};

TEST_F(LiveViewsTest, TheLiveCardSeedsFromTheRateLogAndItsBarsGlide) {
  {
    auto log = sorvanel_core::rate_log::RateLog::open(database());
    ASSERT_TRUE(log) << log.error();
    const std::int64_t now = Timestamp::now().ms;
    for (int s = 18; s >= 1; --s) {
      const float rate = 2'000.0f + 900.0f * static_cast<float>(s % 5);
      ASSERT_TRUE(log->record({Timestamp{now - s * 1'000}, rate, rate / 3}));
    }
  }
  StateObject state(state::AppState::create(database(), executor_, {}));
  LiveCardObject* first_card = nullptr;
  for (const bool dark : {false, true}) {
    QQmlApplicationEngine engine;
    QQuickWindow* window = open(engine, state, "LiveCard { x: 20; y: 20; colours: colours; appState: root.appState; dark: root.dark }", dark);
    ASSERT_NE(window, nullptr);
    auto* card = window->contentItem()->childItems().value(0);
    ASSERT_NE(card, nullptr);
    auto* live = card->property("liveState").value<LiveCardObject*>();
    ASSERT_NE(live, nullptr);
    // One card state for the window's state: a card shown again keeps it,
    // in the appearance it is shown in.
    if (first_card == nullptr) first_card = live;
    EXPECT_EQ(live, first_card);
    EXPECT_EQ(live->dark(), dark);
    EXPECT_TRUE(live->moving());
    // The seed gives bars (fewer the longer the window took to open) and,
    // before the card's own readings replace it, a rate.
    EXPECT_GE(live->bars().size(), 3);
    if (!dark) {
      EXPECT_NE(live->download_number(), "0");
    }
    QTest::qWait(200);
    const QImage first = window->grabWindow();
    first.save(screenshots() + (dark ? "/live_card_dark.png" : "/live_card_light.png"));
    QTest::qWait(1000);
    const QImage second = window->grabWindow();
    EXPECT_NE(first, second) << "the bars glide to the left";
  }
}

TEST_F(LiveViewsTest, TheRateBarsShowTheProgramPagesNewestSlot) {
  const char* mail = "/Applications/Mail.app/Contents/MacOS/Mail";
  // 500 kB in the newest whole 5-second slot before now: 100 kB/s.
  connection(1, mail, "www.example.com", "198.51.100.7", testing::kNow - 8'000, 500'000, 5'000);
  state::AppState::Services services;
  services.now = [] { return Timestamp{testing::kNow}; };
  StateObject state(state::AppState::create(database(), executor_, services));
  executor_.run_until_idle();
  state.state().set_page(state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", mail).text));
  executor_.run_until_idle();
  for (const bool dark : {false, true}) {
    QQmlApplicationEngine engine;
    QQuickWindow* window = open(engine, state, "RateBars { x: 20; y: 20; colours: colours; appState: root.appState; dark: root.dark }", dark);
    ASSERT_NE(window, nullptr);
    auto* rates = window->contentItem()->childItems().value(0)->property("rateState").value<RateBarsObject*>();
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->download_number() + " " + rates->download_unit(), "100 KB");
    EXPECT_TRUE(rates->downloading());
    // The first rates stand at once: 100 kB/s fills the whole 100 kB/s scale.
    EXPECT_DOUBLE_EQ(rates->download_fraction(), 1);
    EXPECT_DOUBLE_EQ(rates->upload_minimum(), 1);
    QTest::qWait(200);
    window->grabWindow().save(screenshots() + (dark ? "/rate_bars_dark.png" : "/rate_bars_light.png"));
  }
}

}  // namespace
}  // namespace Sorvanel
