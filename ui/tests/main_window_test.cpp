// The main window on a private X server: its size, its minimum size and its
// palette in light and dark appearance. Screenshots go to the folder in
// SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "core/paths.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/main_window.h"

#include <X11/keysym.h>
#include <cstdio>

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
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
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

// The minimum size as the window asks the window manager for it.
std::string normal_hints(QQuickWindow* window) {
  const std::string command = "xprop -id " + std::to_string(window->winId()) + " WM_NORMAL_HINTS";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST_F(MainWindowTest, AltLeftAndRightMoveThroughTheVisitedPages) {
  executor::ManualExecutor executor;
  std::vector<sorvanel_analytics::UsageEvent> events;
  state::AppState::Services services;
  services.track = [&](const sorvanel_analytics::UsageEvent& e) { events.push_back(e); };
  MainWindow main(database(), false, executor, services);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  EXPECT_NE(normal_hints(window).find("minimum size: 860 by 520"), std::string::npos) << normal_hints(window);
  // The launch's first view is recorded.
  ASSERT_EQ(events.size(), 1u);

  StateObject& state = main.state();
  state.setPage("apps");
  state.setPage("destinations");
  executor.run_until_idle();
  EXPECT_EQ(events.size(), 3u);
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  struct Step {
    std::vector<unsigned> keys;
    const char* page;
  };
  const Step steps[] = {
      {{XK_Alt_L, XK_Left}, "apps"},
      {{XK_Alt_L, XK_Left}, "overview"},
      {{XK_Alt_L, XK_Left}, "overview"},  // nothing further back
      {{XK_Alt_L, XK_Right}, "apps"},
      {{XK_Left}, "apps"},  // without Alt the key is not a binding
  };
  for (const Step& s : steps) {
    sorvanel_fire::testing::press_chord(display, s.keys);
    QTest::qWait(150);
    EXPECT_EQ(state.page().toStdString(), s.page);
  }
  EXPECT_TRUE(state.canGoForward());
  grab(window, "main_window_history");
}

TEST_F(MainWindowTest, ABackgroundStartRecordsOnlyLaterViews) {
  executor::ManualExecutor executor;
  std::vector<sorvanel_analytics::UsageEvent> events;
  state::AppState::Services services;
  services.track = [&](const sorvanel_analytics::UsageEvent& e) { events.push_back(e); };
  MainWindow main(database(), true, executor, services);
  executor.run_until_idle();
  EXPECT_TRUE(events.empty());
  main.state().setPage("firewall");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<sorvanel_analytics::event::View>(events[0]).view, sorvanel_analytics::Page::RulesDefaults);
}

TEST_F(MainWindowTest, APageGetsItsKindsModelMadeOnceWhenFirstShown) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile page(folder.filePath("ModelPage.qml"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("import QtQuick\nItem { objectName: \"modelPage\"; property QtObject pageModel }\n");
  page.close();
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  const QUrl source = PageRegistry::source(state::Page::Kind::Apps);
  const PageRegistry::ModelFactory factory = PageRegistry::model(state::Page::Kind::Apps);
  int made = 0;
  PageRegistry::set(state::Page::Kind::Apps, QUrl::fromLocalFile(page.fileName()), [&](StateObject&) {
    ++made;
    auto* model = new QObject;
    model->setObjectName("appsModel");
    return model;
  });
  auto shown = [&]() -> QObject* {
    QObject* item = main.window()->findChild<QObject*>("modelPage");
    return item == nullptr ? nullptr : item->property("pageModel").value<QObject*>();
  };
  EXPECT_EQ(made, 0);  // not before its page is shown
  main.state().setPage("apps");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != nullptr; }, 5000));
  EXPECT_EQ(shown()->objectName(), "appsModel");
  EXPECT_EQ(shown()->parent(), &main.state());
  main.state().setPage("destinations");
  main.state().setPage("apps");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != nullptr; }, 5000));
  EXPECT_EQ(made, 1);
  PageRegistry::set(state::Page::Kind::Apps, source, factory);
}

}  // namespace
}  // namespace Sorvanel
