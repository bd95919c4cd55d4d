// The Settings page in the main window on a private X server: real clicks
// through the X test extension flip a switch and choose the dark theme, and
// both reach the database; screenshots in light and dark. Screenshots go to
// the folder in SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/store/db.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/main_window.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel {
namespace {

using sorvanel_core::settings::Appearance;
using sorvanel_core::settings::Settings;

QImage grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(150);
  QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
  return image;
}

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = sorvanel_core::store::db::Store::open(database());
    ASSERT_TRUE(store) << store.error().message;
  }
  void TearDown() override { sorvanel_fire::appearance::force(2); }
  std::filesystem::path database() const { return *sorvanel_core::database_path(); }

  // A real click at a point of `item`.
  static void click(QQuickItem* item, QPointF at) {
    const QPoint global = item->window()->mapToGlobal(item->mapToScene(at).toPoint());
    sorvanel_fire::testing::click_at(qEnvironmentVariable("DISPLAY").toStdString(), global.x(), global.y());
  }
};

TEST_F(SettingsPageTest, ARealClickFlipsTheFlameAndChoosesDarkAndBothAreSaved) {
  sorvanel_fire::appearance::force(0);
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  main.state().setPage("settings");
  QQuickItem* flame = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (flame = window->findChild<QQuickItem*>("popup-flame")) != nullptr; }, 5000));
  QQuickItem* appearance = window->findChild<QQuickItem*>("appearance");
  ASSERT_NE(appearance, nullptr);
  QObject* model = main.state().page_model();
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->property("popupFlame").toBool());
  EXPECT_EQ(window->findChild<QQuickItem*>("version")->property("text").toString(), "Sorvanel development build");
  grab(window, "settings_page_light");

  click(flame, {flame->width() / 2, flame->height() / 2});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->property("popupFlame").toBool(); }, 5000));
  executor.run_until_idle();
  EXPECT_FALSE(Settings::load(database()).popup_flame);

  // "Dark", the last of three equal segments: the whole window turns dark.
  click(appearance, {appearance->width() * 5 / 6, appearance->height() / 2});
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.colours().dark(); }, 5000));
  EXPECT_EQ(appearance->property("selected").toInt(), 2);
  executor.run_until_idle();
  EXPECT_EQ(Settings::load(database()).appearance, Appearance::Dark);
  const QImage dark = grab(window, "settings_page_dark");
  const QColor background = components::to_qcolor(theme::Theme::dark_palette().background);
  const QColor probe = dark.pixelColor(dark.width() - 20, dark.height() - 20);
  EXPECT_LE(std::abs(probe.lightness() - background.lightness()), 3);
}

}  // namespace
}  // namespace Sorvanel
