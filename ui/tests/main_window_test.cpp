// The main window on a private X server: its size, its minimum size and its
// palette in light and dark appearance. Screenshots go to the folder in
// SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "core/paths.h"
#include "fire/appearance.h"
#include "ui/main/main_window.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel {
namespace {

int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QImage grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(100);
  QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
  return image;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { sorvanel_fire::appearance::force(2); }
  std::filesystem::path database() const { return *sorvanel_core::database_path(); }
};

TEST_F(MainWindowTest, OpensAtItsSizeWithTheThemeBackground) {
  MainWindow main(database(), true);
  QQuickWindow* window = main.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  EXPECT_EQ(window->title(), "Sorvanel");
  EXPECT_EQ(window->size(), QSize(1120, 740));
  EXPECT_EQ(window->minimumSize(), QSize(860, 520));

  const QImage light = grab(window, "main_window_light");
  EXPECT_FALSE(main.colours().dark());
  const QColor light_background = to_qcolor(theme::Theme::light().background);
  EXPECT_LE(distance(light.pixelColor(light.width() / 2, light.height() / 2), light_background), 2);

  // Following a change to dark redraws the same window in the dark palette.
  sorvanel_fire::appearance::force(1);
  EXPECT_TRUE(main.colours().dark());
  const QImage dark = grab(window, "main_window_dark");
  const QColor dark_background = to_qcolor(theme::Theme::dark_palette().background);
  EXPECT_LE(distance(dark.pixelColor(dark.width() / 2, dark.height() / 2), dark_background), 2);
  EXPECT_GT(distance(light_background, dark_background), 100);
}

}  // namespace
}  // namespace Sorvanel
