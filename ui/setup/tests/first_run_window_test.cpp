// The first run end to end on a private X server: the real window and
// screens, the system stand-in in a state file that `sorvanel-system`
// answers, and the bundle's agent run by the supervisor while its login
// item is on. The pointer and the keys are real X input. Screenshots of
// every screen and of the five mock dialogs go to SORVANEL_SCREENSHOTS, or
// else into the test's home folder.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/analytics/lib.h"
#include "core/paths.h"
#include "core/rules/store.h"
#include "core/store/db.h"
#include "fire/tests/xvfb.h"
#include "platform/login_items/supervisor.h"
#include "platform/testing/child_process.h"
#include "ui/executor/executor.h"
#include "ui/main/main_window.h"
#include "ui/setup/first_run.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel::onboarding {
namespace {

using K = SetupStage::Kind;

QQuickItem* find(QQuickItem* item, const QString& name) {
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = find(child, name)) return found;
  }
  return nullptr;
}

// True when an item of the QML type `type` lies at or under `item`.
bool has_type(QQuickItem* item, const char* type) {
  if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type))) return true;
  for (QQuickItem* child : item->childItems()) {
    if (has_type(child, type)) return true;
  }
  return false;
}

QString folder() { return qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots"); }

class FirstRunWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString home = QDir::homePath();
    state_ = (home + "/system.json").toStdString();
    qputenv("SORVANEL_SYSTEM_STATE", QByteArray::fromStdString(state_));
    // The test program stands where the installed applications are.
    qputenv("SORVANEL_APPLICATIONS_FOLDER", QByteArray(SORVANEL_BUILD_FOLDER));
    database_ = *sorvanel_core::database_path();
    ASSERT_TRUE(sorvanel_core::store::db::Store::open(database_));
    sorvanel_analytics::init(database_);
    QDir().mkpath(folder());
  }
  void TearDown() override {
    stop_ = true;
    if (supervisor_.joinable()) supervisor_.join();
  }

  // The supervisor runs the bundle's agent while the login item is on.
  void supervise() {
    supervisor_ = std::thread([this] {
      sorvanel_platform::login_items::Supervisor supervisor(
          std::make_shared<sorvanel_platform::sysext::FileStore>(state_),
          sorvanel_platform::login_items::agent_in_bundle(SORVANEL_APP_BUNDLE));
      supervisor.run(stop_);
    });
  }
  void act(const std::vector<std::string>& args) {
    sorvanel_platform::testing::ChildProcess tool(SORVANEL_SYSTEM_TOOL, args,
                                                  {"SORVANEL_SYSTEM_STATE=" + state_});
    ASSERT_EQ(tool.wait(), 0);
  }
  QImage grab(QQuickWindow* window, const QString& name) {
    QTest::qWait(1200);  // the pieces have risen
    QImage image = window->grabWindow();
    image.save(folder() + "/" + name + ".png");
    return image;
  }
  // The picture of one item of the window, cut from a grab.
  void grab_item(QQuickWindow* window, const QString& object, const QString& name) {
    QQuickItem* item = find(window->contentItem(), object);
    ASSERT_NE(item, nullptr) << object.toStdString();
    QTest::qWait(800);
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QImage image = window->grabWindow().copy(box.toAlignedRect().adjusted(-4, -4, 4, 4));
    image.save(folder() + "/" + name + ".png");
    EXPECT_GT(image.width(), 100) << name.toStdString();
  }
  // A real click in the middle of the named item.
  void click(QQuickWindow* window, const QString& object) {
    QQuickItem* item = find(window->contentItem(), object);
    ASSERT_NE(item, nullptr) << object.toStdString();
    const QPoint at = window->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    sorvanel_fire::testing::click_at(qgetenv("DISPLAY").toStdString(), at.x(), at.y());
  }
  void key(unsigned keysym) { sorvanel_fire::testing::press_key(qgetenv("DISPLAY").toStdString(), keysym); }

  std::string state_;
  std::filesystem::path database_;
  std::atomic<bool> stop_{false};
  std::thread supervisor_;
};

TEST_F(FirstRunWindow, FromWelcomeToTheMainWindow) {
  supervise();
  executor::ThreadExecutor executor;
  FirstRun first_run(database_, [&] { return std::make_unique<MainWindow>(database_, false, executor); });
  QQuickWindow* window = first_run.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  EXPECT_EQ(window->size(), QSize(860, 678));
  Onboarding& flow = first_run.onboarding();
  const auto step = [&] { return flow.flow().step; };
  const auto stage = [&] { return flow.stage().kind; };

  // The card is the dark body colour; outside it nothing is drawn.
  const QImage welcome = grab(window, "first_run_welcome");
  EXPECT_EQ(welcome.pixelColor(400, 200).lightness() < 40, true);

  click(window, "proceed");  // "Get started", a real click
  ASSERT_TRUE(QTest::qWaitFor([&] { return step() == OnboardingStep::Statistics; }, 5000));
  grab(window, "first_run_statistics");
  click(window, "Don’t share");
  ASSERT_TRUE(QTest::qWaitFor([&] { return step() == OnboardingStep::Rules; }, 5000));
  EXPECT_EQ(sorvanel_analytics::consent(), sorvanel_analytics::Consent::No);
  grab(window, "first_run_rules");
  // Each mode choice draws the shared symbol badge, round indicator and,
  // when chosen, the raised control's shadow.
  for (const char* title : {"Ask Me", "Allow all", "Block all"}) {
    QQuickItem* choice = find(window->contentItem(), title);
    ASSERT_NE(choice, nullptr) << title;
    EXPECT_TRUE(has_type(choice, "SymbolBadge")) << title;
    EXPECT_TRUE(has_type(choice, "Radio")) << title;
  }
  click(window, "Block all");
  ASSERT_TRUE(QTest::qWaitFor([&] { return flow.flow().mode == Mode::Deny; }, 5000));
  window->requestActivate();
  QTest::qWait(200);
  key(XK_Return);  // Continue
  ASSERT_TRUE(QTest::qWaitFor([&] { return step() == OnboardingStep::Setup; }, 5000));

  ASSERT_TRUE(QTest::qWaitFor([&] { return stage() == K::NeedsSetUp; }, 10000));
  grab(window, "first_run_setup_needs_setup");
  grab_item(window, "background-items-mock", "mock_background_items");
  click(window, "asked");  // "Set Up"
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage() == K::AgentNeedsApproval; }, 10000));
  grab(window, "first_run_setup_agent_needs_approval");
  grab_item(window, "login-items-mock", "mock_login_items");

  act({"approve-login-item"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage() == K::AddExtension; }, 20000)) << permissions::stage_name(stage());
  grab(window, "first_run_setup_add_extension");
  grab_item(window, "extension-notice-mock", "mock_extension_notice");
  {
    // The ring round the button to press breathes between 0.25 and 0.75.
    QQuickItem* button = find(window->contentItem(), "Open System Settings-ring-1.2");
    ASSERT_NE(button, nullptr);
    QQuickItem* ring = button->findChild<QQuickItem*>("ring");
    ASSERT_NE(ring, nullptr);
    qreal low = 1, high = 0;
    for (int i = 0; i <= 100; ++i) {
      ring->setProperty("phase", i / 100.0);
      low = std::min(low, ring->opacity());
      high = std::max(high, ring->opacity());
    }
    EXPECT_NEAR(low, 0.25, 1e-3);
    EXPECT_NEAR(high, 0.75, 1e-3);
  }
  click(window, "asked");  // "Add Extension"
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage() == K::EnableExtension; }, 10000)) << permissions::stage_name(stage());
  grab(window, "first_run_setup_enable_extension");
  grab_item(window, "network-extensions-mock", "mock_network_extensions");

  act({"approve-extension"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage() == K::AskAgain; }, 10000)) << permissions::stage_name(stage());
  grab(window, "first_run_setup_ask_again");
  grab_item(window, "filter-alert-mock", "mock_filter_alert");
  EXPECT_FALSE(sorvanel_core::onboarding::finished(database_));

  act({"allow-filtering"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return step() == OnboardingStep::Finale; }, 10000));
  // The mode, then the marker.
  EXPECT_EQ(saved_mode(database_), Mode::Deny);
  EXPECT_TRUE(sorvanel_core::onboarding::finished(database_));
  grab(window, "first_run_finale");

  click(window, "proceed");  // "Open Sorvanel"
  ASSERT_TRUE(QTest::qWaitFor([&] { return first_run.main_window() != nullptr; }, 5000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first_run.main_window()->window(), 20000));
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace Sorvanel::onboarding
