// The detail pages in the main window on a private X server, over a
// database the agent's writer filled: the Overview, a program's page and a
// destination's page in light and dark, reached and driven by real clicks.
// Screenshots go to the folder in SORVANEL_SCREENSHOTS, or else into the
// test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <fstream>
#include <sys/stat.h>

#include "core/icons/store.h"
#include "core/rules/store.h"
#include "core/sqlite/connection.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/components/quick/row_motion_record.h"
#include "ui/main/detail_model.h"
#include "ui/main/main_window.h"
#include "ui/main/map_rows.h"
#include "ui/main/root_object.h"
#include "ui/main/policy_shield.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/png.h"
#include "ui/tests/window_items.h"

#include <X11/keysym.h>

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {
namespace {

using testing::kNow;

std::string read_all(std::istream& in) {
  std::string text, line;
  while (std::getline(in, line)) text += line;
  return text;
}

void grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(150);
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  window->grabWindow().save(folder + "/" + name + ".png");
}

class DetailWindowTest : public testing::FixtureDb {
 protected:
  void TearDown() override {
    sorvanel_fire::appearance::force(2);
    ::unsetenv("SORVANEL_FILE_MANAGER");
    FixtureDb::TearDown();
  }

  // Eight sites for the browser (so its section offers more rows), two for
  // the tool, all within the last hour.
  void fill() {
    const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
    const char* sites[] = {"news.example.com", "mail.example.org", "cdn.example.net", "video.example.tv",
                           "maps.example.io", "shop.example.co.uk", "docs.example.dev", "chat.example.app"};
    std::uint8_t id = 1;
    for (std::uint64_t i = 0; i < 8; ++i)
      connection(id++, browser, sites[i], "93.184.216." + std::to_string(10 + i),
                 kNow - 600'000 - static_cast<std::int64_t>(i) * 240'000, (8 - i) * 400'000, (i + 1) * 20'000);
    connection(id++, "/usr/bin/fetch", "mail.example.org", "93.184.216.11", kNow - 1'200'000, 90'000, 4'000);
    connection(id++, "/usr/bin/fetch", "status.example.info", "93.184.216.40", kNow - 300'000, 30'000, 9'000);
  }

  // What the window reads besides the database: the fixed clock, and no
  // usage events sent.
  static state::AppState::Services services() {
    state::AppState::Services out;
    out.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    out.track = [](const sorvanel_analytics::UsageEvent&) {};
    return out;
  }

  // A stand-in file manager that writes the path it is asked to show.
  std::string file_manager() {
    const std::string script = (folder_ / "file-manager").string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder_ / "revealed").string() << "'\n";
    ::chmod(script.c_str(), 0755);
    return script;
  }

  // The first visible item of that name, through the visual tree (a
  // Loader's item is not its QObject child).
  static QQuickItem* find_in(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = find_in(child, name)) return found;
    return nullptr;
  }
  QQuickItem* find(QQuickWindow* window, const QString& name) { return find_in(window->contentItem(), name); }

  QQuickItem* labelled(QQuickItem* parent, const QString& text) {
    for (QQuickItem* child : parent->childItems())
      if (child->property("text").toString() == text) return child;
    return nullptr;
  }

  // Lets the layouts settle and scrolls the page until the item shows clear
  // of its bottom edge.
  void bring_into_view(QQuickWindow* window, QQuickItem* item) {
    QTest::qWait(300);
    auto low = [&] { return item->mapToScene(QPointF(0, item->height())).y() > window->height() - 40; };
    if (low()) {
      QQuickItem* flick = find(window, page_id_);
      ASSERT_NE(flick, nullptr);
      const qreal y = item->mapToScene(QPointF(0, 0)).y();
      flick->setProperty("contentY", flick->property("contentY").toReal() + y - window->height() / 2.0);
      QTest::qWait(300);
    }
  }

  // Brings the item into view, then clicks its centre through the X server.
  void click(QQuickWindow* window, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    bring_into_view(window, item);
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    sorvanel_fire::testing::move_pointer(display_, at.x(), at.y());
    QTest::qWait(50);
    sorvanel_fire::testing::click_at(display_, at.x(), at.y());
    QTest::qWait(150);
  }

  // The browser's page, loaded.
  // Shows the window and waits for the Overview's data: null when either never comes.
  QObject* loaded_overview(MainWindow& main, executor::ManualExecutor& executor) {
    main.activate();
    if (!QTest::qWaitForWindowActive(main.window(), 20000)) return nullptr;
    executor.run_until_idle();
    QObject* overview = main.state().page_model();
    if (overview == nullptr) return nullptr;
    if (!QTest::qWaitFor([&] { return overview->property("loaded").toBool(); }, 5000)) return nullptr;
    return overview;
  }

  QObject* show_browser(StateObject& state, executor::ManualExecutor& executor) {
    const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
    state.state().set_page(state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", browser).text));
    executor.run_until_idle();
    QObject* app = state.page_model();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->property("loaded").toBool(); }, 5000));
    page_id_ = "app-detail";
    return app;
  }

  // A choice row of an open policy menu, once it is laid out; none when it
  // does not come.
  static QQuickItem* choice_in(QObject* menu, const QString& name) {
    QQuickItem* row = nullptr;
    const bool laid_out = QTest::qWaitFor(
        [&] {
          row = testing::find_item(menu->property("contentItem").value<QQuickItem*>(), name, true);
          return row != nullptr && row->width() > 0;
        },
        5000);
    return laid_out ? row : nullptr;
  }

  void shoot_both(QQuickWindow* window, const QString& name) {
    sorvanel_fire::appearance::force(0);
    grab(window, name + "_light");
    sorvanel_fire::appearance::force(1);
    grab(window, name + "_dark");
    sorvanel_fire::appearance::force(0);
  }

  std::string display_ = qEnvironmentVariable("DISPLAY").toStdString();
  QString page_id_;
};

TEST_F(DetailWindowTest, OverviewProgramAndDestinationPagesByRealClicks) {
  fill();
  store_.reset();
  ::setenv("SORVANEL_FILE_MANAGER", file_manager().c_str(), 1);
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  auto settle = [&] {
    executor.run_until_idle();
    QTest::qWait(100);
  };
  settle();

  // The Overview: both programs among the top apps, the browser first.
  QObject* overview = state.page_model();
  ASSERT_NE(overview, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->property("loaded").toBool(); }, 5000));
  const QVariantList top = overview->property("topApps").toList();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0].toMap()["name"].toString(), "Browser");
  EXPECT_EQ(overview->property("windowLabel").toString(), "Last hour");
  page_id_ = "app-detail";
  shoot_both(window, "detail_overview");

  // A click on the sort tab "Upload" orders the destinations by upload.
  const QVariantList sections = overview->property("sections").toList();
  ASSERT_EQ(sections.size(), 1);
  EXPECT_EQ(sections[0].toMap()["more"].toString(), "Show 4 more");
  QQuickItem* tabs = find(window, "destination-sort0");
  ASSERT_NE(tabs, nullptr);
  click(window, labelled(tabs, "Upload"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return state.state().destination_order() == 1; }, 5000));
  const QVariantList by_upload = overview->property("sections").toList()[0].toMap()["rows"].toList();
  EXPECT_EQ(by_upload[0].toMap()["name"].toString(), "example.app");

  // "Show 4 more" shows all nine; the top app's row opens the browser.
  click(window, find(window, "destinations0"));
  grab(window, "detail_overview_sorted");
  auto shown_rows = [&] { return overview->property("sections").toList()[0].toMap()["rows"].toList().size(); };
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown_rows() == 9; }, 5000)) << shown_rows();
  grab(window, "detail_overview_more");
  click(window, find(window, "top-app0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "app"; }, 5000));
  settle();

  QObject* app = state.page_model();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->property("loaded").toBool(); }, 5000));
  EXPECT_EQ(app->property("title").toString(), "Browser");
  const QVariantList info = app->property("info").toList();
  ASSERT_EQ(info.size(), 5);
  EXPECT_EQ(info[1].toMap()["value"].toString(), "8");
  EXPECT_EQ(info[4].toMap()["value"].toString(), "Unsigned");
  EXPECT_EQ(app->property("recent").toList().size(), 8);
  shoot_both(window, "detail_program");
  QQuickItem* page = find(window, page_id_);
  ASSERT_NE(page, nullptr);
  page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
  shoot_both(window, "detail_program_sections");
  page->setProperty("contentY", 0);

  // The path shows the bundle in the file manager.
  click(window, find(window, "app-path"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString((folder_ / "revealed").string())); }, 5000));
  QTest::qWait(100);
  std::ifstream revealed(folder_ / "revealed");
  EXPECT_EQ(read_all(revealed), "/Applications/Browser.app");

  // A destination row of the program opens the destination's page.
  click(window, find(window, "open-destination0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "destination"; }, 5000));
  settle();
  QObject* destination = state.page_model();
  ASSERT_NE(destination, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return destination->property("hasGroup").toBool(); }, 5000));
  page_id_ = "destination-detail";
  EXPECT_FALSE(destination->property("groupApps").toList().isEmpty());
  shoot_both(window, "detail_destination");

  // Alt+Left goes back to the program.
  sorvanel_fire::testing::press_chord(display_, {XK_Alt_L, XK_Left});
  EXPECT_TRUE(QTest::qWaitFor([&] { return state.page() == "app"; }, 5000));
}


// Another order, or more rows shown, changes what the Overview's rows show
// under the items they have: a section, its rows and the top apps keep
// their items (and any menu open in one), and each row shows the values of
// its new place.
TEST_F(DetailWindowTest, TheOverviewsRowsKeepTheirItemsThroughANewOrderAndMoreRows) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  QObject* overview = loaded_overview(main, executor);
  ASSERT_NE(overview, nullptr);
  page_id_ = "app-detail";
  StateObject& state = main.state();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "destination-sort0") != nullptr; }, 5000));
  // The name an ActivityRow under the row shows.
  auto shown_name = [](QQuickItem* row) {
    for (QQuickItem* child : row->childItems())
      if (child->property("name").isValid()) return child->property("name").toString();
    return QString();
  };
  auto rows_of = [&] { return overview->property("sections").toList()[0].toMap()["rows"].toList(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "destination-0-4") != nullptr; }, 5000));
  const QPointer<QQuickItem> section = find(window, "destinations-0");
  const QPointer<QQuickItem> first_app = find(window, "top-app0");
  const QPointer<QQuickItem> second_app = find(window, "top-app1");
  std::vector<QPointer<QQuickItem>> rows;
  for (int i = 0; i < 5; ++i) rows.emplace_back(find(window, QStringLiteral("destination-0-%1").arg(i)));
  for (const auto& row : rows) ASSERT_FALSE(row.isNull());
  ASSERT_FALSE(section.isNull());
  ASSERT_FALSE(first_app.isNull());
  ASSERT_FALSE(second_app.isNull());
  const QString first_before = shown_name(rows[0]);
  const QString top_before = shown_name(first_app);

  click(window, labelled(find(window, "destination-sort0"), "Upload"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.state().destination_order() == 1; }, 5000));
  click(window, labelled(find(window, "app-sort"), "Recent"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.state().app_order() == 2; }, 5000));
  executor.run_until_idle();
  QTest::qWait(300);
  const QVariantList by_upload = rows_of();
  ASSERT_GE(by_upload.size(), 5);
  ASSERT_NE(by_upload[0].toMap()["name"].toString(), first_before);
  const QVariantList top = overview->property("topApps").toList();
  ASSERT_EQ(top.size(), 2);
  ASSERT_NE(top[0].toMap()["name"].toString(), top_before);

  // The sort tabs show the orders chosen.
  EXPECT_EQ(find(window, "app-sort")->property("selected").toInt(), 2);
  EXPECT_EQ(find(window, "destination-sort0")->property("selected").toInt(), 1);
  EXPECT_FALSE(section.isNull());
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(rows[static_cast<std::size_t>(i)].isNull()) << i;
    EXPECT_EQ(shown_name(rows[static_cast<std::size_t>(i)]), by_upload[i].toMap()["name"].toString()) << i;
  }
  ASSERT_FALSE(first_app.isNull());
  ASSERT_FALSE(second_app.isNull());
  EXPECT_EQ(shown_name(first_app), top[0].toMap()["name"].toString());
  EXPECT_EQ(shown_name(second_app), top[1].toMap()["name"].toString());

  // "Show 4 more" adds four rows after the five kept.
  click(window, find(window, "destinations0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_of().size() == 9; }, 5000));
  QTest::qWait(100);
  for (const auto& row : rows) EXPECT_FALSE(row.isNull());
  EXPECT_FALSE(section.isNull());
}

// The Overview's destination rows have their items only in the shown part
// of the page and a margin around it; scrolled in, a row gets them at once,
// exactly as tall as the room the row had without them, so nothing moves.
TEST_F(DetailWindowTest, TheOverviewBuildsOnlyTheDestinationRowsNearTheShownPart) {
  fill();
  connection(20, "/usr/bin/fetch", "nas.local", "192.168.1.20", kNow - 200'000, 5'000, 1'000);
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  QObject* overview = loaded_overview(main, executor);
  ASSERT_NE(overview, nullptr);
  page_id_ = "app-detail";
  QQuickItem* flick = find(window, page_id_);
  ASSERT_NE(flick, nullptr);
  auto* content = flick->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);

  // All nine internet rows and the local one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "destinations0") != nullptr; }, 5000));
  click(window, find(window, "destinations0"));
  auto rows = [&](int section) { return overview->property("sections").toList()[section].toMap()["rows"].toList().size(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(0) == 9; }, 5000));
  ASSERT_EQ(overview->property("sections").toList().size(), 2);

  const qreal margin = 200;
  int built = 0, empty = 0;
  auto check = [&](qreal y) {
    flick->setProperty("contentY", y);
    QTest::qWait(100);
    const qreal top = flick->property("contentY").toReal();
    for (const auto& [scope, count] : {std::pair{0, 9}, std::pair{1, 1}}) {
      for (int i = 0; i < count; ++i) {
        const QString name = QString("destination-slot-%1-%2").arg(scope).arg(i);
        QQuickItem* slot = testing::find_item(content, name);
        ASSERT_NE(slot, nullptr) << name.toStdString();
        ASSERT_FALSE(slot->childItems().isEmpty());
        auto* row = slot->childItems()[0]->property("item").value<QQuickItem*>();
        const qreal at = slot->mapToItem(content, QPointF(0, 0)).y();
        const bool near = at + slot->height() >= top - margin && at <= top + flick->height() + margin;
        EXPECT_EQ(row != nullptr, near) << name.toStdString() << " at " << at << " scrolled " << top;
        if (row == nullptr) {
          ++empty;
          continue;
        }
        ++built;
        EXPECT_EQ(row->height(), slot->height()) << name.toStdString();
        EXPECT_NE(testing::find_item(row, QString("destination-%1-%2").arg(scope).arg(i)), nullptr);
      }
    }
  };
  check(0);
  check(flick->property("contentHeight").toReal() / 2);
  check(flick->property("contentHeight").toReal());
  EXPECT_GT(empty, 0);
  EXPECT_GT(built, 0);
  shoot_both(window, "detail_overview_end");
}

// The pointer over the Overview's traffic chart: the bucket under it is lit
// and, when it has traffic, its callout opens over it; off the chart both go.
TEST_F(DetailWindowTest, TheTrafficChartFollowsThePointerFromBucketToBucket) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  QObject* overview = loaded_overview(main, executor);
  ASSERT_NE(overview, nullptr);
  QQuickItem* chart = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (chart = find(window, "activity")) != nullptr && chart->width() > 0; }, 5000));
  QTest::qWait(200);
  const QVariantList columns = overview->property("traffic").toMap()["columns"].toList();
  ASSERT_FALSE(columns.isEmpty());
  int busy = -1, quiet = -1;
  for (int i = 0; i < columns.size(); ++i) {
    const bool empty = columns[i].toMap()["empty"].toBool();
    if (!empty && busy < 0) busy = i;
    if (empty && quiet < 0) quiet = i;
  }
  ASSERT_GE(busy, 0);
  ASSERT_GE(quiet, 0);
  auto point_at = [&](qreal x, qreal y) {
    const QPoint at = chart->mapToGlobal(QPointF(x, y)).toPoint();
    sorvanel_fire::testing::move_pointer(display_, at.x(), at.y());
  };
  const qreal cell = chart->width() / static_cast<qreal>(columns.size());
  auto callout_shown = [&] {
    QQuickItem* callout = find(window, "traffic-callout");
    return callout != nullptr && callout->isVisible();
  };

  // Each bucket in turn, at its left edge and its right one.
  for (const int bucket : {busy, quiet}) {
    for (const qreal inside : {1.0, cell - 1.0}) {
      point_at(bucket * cell + inside, chart->height() / 2);
      EXPECT_TRUE(QTest::qWaitFor([&] { return chart->property("hovered").toInt() == bucket; }, 5000))
          << bucket << " " << chart->property("hovered").toInt();
      EXPECT_EQ(callout_shown(), bucket == busy) << bucket;
    }
  }
  point_at(busy * cell + cell / 2, chart->height() / 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return callout_shown(); }, 5000));
  shoot_both(window, "detail_overview_chart_hover");

  // Off the chart, below it.
  point_at(busy * cell + cell / 2, chart->height() + 40);
  EXPECT_TRUE(QTest::qWaitFor([&] { return chart->property("hovered").toInt() == -1; }, 5000));
  EXPECT_FALSE(callout_shown());
}

// A page keeps its row items when it refreshes for a change of appearance:
// the row the pointer moved onto stays lit in the other look and back, on
// the Overview (a row lit by its mouse area) and on a program's page (a row
// with a shield, lit by its hover handler), until the pointer leaves it.
TEST_F(DetailWindowTest, TheRowUnderAStillPointerStaysLitThroughAChangeOfAppearance) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  ASSERT_NE(loaded_overview(main, executor), nullptr);
  page_id_ = "app-detail";
  auto point_at = [&](QPoint at) { sorvanel_fire::testing::move_pointer(display_, at.x(), at.y()); };
  struct Case {
    const char* row;
    bool program;
  };
  const Case cases[] = {{"top-app0", false}, {"destination-0-1", false}, {"destination-0-2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + (c.program ? " on the program's page" : " on the Overview"));
    if (c.program) show_browser(main.state(), executor);
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = find(window, c.row)) != nullptr && row->width() > 0; }, 5000));
    bring_into_view(window, row);
    point_at(row->mapToGlobal(QPointF(row->width() / 3, row->height() / 2)).toPoint());
    auto lit = [&] { return row->property("color").value<QColor>().alpha() > 0; };
    ASSERT_TRUE(QTest::qWaitFor(lit, 5000));
    for (const std::uint8_t look : {std::uint8_t{1}, std::uint8_t{0}}) {
      sorvanel_fire::appearance::force(look);
      QTest::qWait(300);
      EXPECT_EQ(row, find(window, c.row)) << "the row was made anew";
      EXPECT_TRUE(lit()) << (look == 1 ? "dark" : "light");
    }
    point_at(window->contentItem()->mapToGlobal(QPointF(4, 4)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lit(); }, 5000));
  }
}

TEST_F(DetailWindowTest, AnotherDestinationOrderBringsEverySectionRowInAnew) {
  // By download the browser's eight sites stand in the reverse of their
  // order by upload, so some rows move one place only and would slide.
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  state::AppState::Services moving = services();
  moving.reduce_motion = [] { return false; };
  MainWindow main(database(), false, executor, moving);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  QObject* app = show_browser(state, executor);
  ASSERT_NE(app, nullptr);
  auto* model = qobject_cast<DetailModel*>(app);
  ASSERT_NE(model, nullptr);
  auto* record = qobject_cast<components::RowMotionRecord*>(model->destinationMotion(0));
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "destination-sort0") != nullptr; }, 5000));
  const double generation = record->generation();

  click(window, labelled(find(window, "destination-sort0"), "Upload"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.state().destination_order() == 1; }, 5000));
  executor.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return record->generation() > generation; }, 5000));
  int rows_built = 0;
  for (std::uint64_t position = 0; position < 8; ++position) {
    const auto entry = record->motion().entries.find(position);
    ASSERT_NE(entry, record->motion().entries.end()) << position;
    EXPECT_TRUE(entry->second.appeared) << position;
    // A row built at this place (those near the shown part are) plays the
    // motion recorded for this place.
    QQuickItem* row = find(window, QStringLiteral("destination-0-%1").arg(position));
    if (row == nullptr) continue;
    ++rows_built;
    QQuickItem* motion = row->parentItem() ? row->parentItem()->parentItem() : nullptr;
    ASSERT_NE(motion, nullptr) << position;
    EXPECT_EQ(motion->property("key").toDouble(), static_cast<double>(position));
    EXPECT_EQ(motion->property("entry").toMap()["id"], record->entry(static_cast<double>(position))["id"]) << position;
  }
  EXPECT_GE(rows_built, 2);

  // Back to the order it had: the rows enter again rather than slide back.
  click(window, labelled(find(window, "destination-sort0"), "Download"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.state().destination_order() == 0; }, 5000));
  executor.run_until_idle();
  for (std::uint64_t position = 0; position < 8; ++position) {
    const auto entry = record->motion().entries.find(position);
    ASSERT_NE(entry, record->motion().entries.end()) << position;
    EXPECT_TRUE(entry->second.appeared) << position;
  }
  shoot_both(window, "detail_program_sorted");
}

// What a program's destination rows hand their shields: the program with
// the row's place and scope, in the form the shield reads back.
TEST_F(DetailWindowTest, EachDestinationRowOfAProgramNamesItsShieldsTarget) {
  const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
  connection(1, browser, "news.example.com", "93.184.216.10", kNow - 600'000, 9'000, 1'000);
  connection(2, browser, "mail.example.org", "93.184.216.77", kNow - 500'000, 8'000, 1'000);
  connection(3, browser, "nas.local", "192.168.1.20", kNow - 400'000, 7'000, 1'000);
  store_.reset();
  executor::ManualExecutor executor;
  StateObject state(state::AppState::create(database(), executor, services()));
  const std::string group = sorvanel_core::query::AppGroup::of("", "", browser).text;
  state.state().set_page(state::Page::app_page(group));
  executor.run_until_idle();
  DetailModel model(state, state::Page::Kind::App, {});
  ASSERT_TRUE(model.loaded());

  // Each row's shield: this program at the row's place, in the row's scope.
  struct Case {
    const char* name;
    int scope;
  };
  const Case cases[] = {{"example.com", 0}, {"example.org", 0}, {"nas.local", 1}};
  std::vector<QVariantMap> forms;
  for (const QVariant& section : model.sections())
    for (const QVariant& row : section.toMap()["rows"].toList()) {
      EXPECT_TRUE(row.toMap()["policy"].toBool());
      forms.push_back(row.toMap()["target"].toMap());
    }
  ASSERT_EQ(forms.size(), std::size(cases));
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const QVariantMap want{{"kind", "appDestination"},
                           {"app", QString::fromStdString(group)},
                           {"place", "name"},
                           {"value", cases[i].name},
                           {"scope", cases[i].scope}};
    EXPECT_EQ(forms[i], want) << cases[i].name;
    EXPECT_TRUE(components::policy_shield::target_from(forms[i])) << cases[i].name;
  }
}

// The callout of missing permissions: on the Overview only, of the kind the
// permissions call for, and none while they are not known.
TEST_F(DetailWindowTest, TheCalloutComesFromThePermissionsOnTheOverviewOnly) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  StateObject state(state::AppState::create(database(), executor, {}));
  executor.run_until_idle();
  using system::extension::ServiceState;
  using S = std::optional<ServiceState>;
  std::pair<S, S> states;
  DetailServices services;
  services.permissions = [&] { return states; };
  DetailModel overview(state, state::Page::Kind::Overview, services);
  DetailModel program(state, state::Page::Kind::App, services);
  struct Case {
    S extension;
    S agent;
    int overview;
  };
  const Case cases[] = {
      {S{}, S{}, -1},
      {ServiceState::enabled(), ServiceState::enabled(), -1},
      {ServiceState::needs_approval(), ServiceState::enabled(), 2},
      {ServiceState::enabled(), ServiceState::failed("no"), 1},
      {ServiceState::stopped(), S{}, 0},
  };
  for (const Case& c : cases) {
    states = {c.extension, c.agent};
    state.state().set_page(state::Page::of(state::Page::Kind::Overview));
    EXPECT_EQ(overview.callout(), c.overview);
    state.state().set_page(state::Page::app_page("/usr/bin/fetch"));
    EXPECT_EQ(program.callout(), -1);
  }
  executor.run_until_idle();
}

// The window's own permissions feed the Overview's callout; its button
// opens Settings. A screenshot in light and dark.
TEST_F(DetailWindowTest, AMissingPermissionShowsTheCalloutOnTheOverview) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  QObject* overview = state.page_model();
  ASSERT_NE(overview, nullptr);
  // The stand-in system has not turned the extension on.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        executor.run_until_idle();
        return main.permissions().callout_kind() >= 0;
      },
      10000));
  EXPECT_EQ(overview->property("callout").toInt(), main.permissions().callout_kind());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->property("loaded").toBool(); }, 5000));
  page_id_ = "app-detail";
  QQuickItem* callout = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (callout = find(window, "missing-callout")) != nullptr; }, 5000));
  shoot_both(window, "detail_overview_callout");
  click(window, find(window, "open-settings"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return state.page() == "settings"; }, 5000));
  executor.run_until_idle();
}

// When the data cannot be read, the Overview keeps the missing-permissions
// warning above the error, and its button still leads to Settings.
TEST_F(DetailWindowTest, TheCalloutStaysAboveTheErrorStateOnTheOverview) {
  fill();
  store_.reset();
  {
    // A database of a newer schema: every load fails.
    auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 9"));
  }
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  QQuickItem* error = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        executor.run_until_idle();
        return main.permissions().callout_kind() >= 0 && (error = find(window, "error-state")) != nullptr &&
               find_in(error, "missing-callout") != nullptr;
      },
      10000));
  QQuickItem* callout = find_in(error, "missing-callout");
  QQuickItem* code = find_in(error, "error-code");
  ASSERT_NE(code, nullptr);
  EXPECT_LT(callout->mapToScene(QPointF(0, callout->height())).y(), code->mapToScene(QPointF(0, 0)).y());
  shoot_both(window, "detail_overview_error_callout");
  click(window, find_in(error, "error-open-settings"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return state.page() == "settings"; }, 5000));
  EXPECT_EQ(find(window, "error-state"), nullptr);
  executor.run_until_idle();
}

// A click on a destination row's shield and then on Allow stores the rule
// for that program at that destination.
TEST_F(DetailWindowTest, TheShieldOfADestinationRowStoresARuleForTheProgramThere) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
  QObject* app = show_browser(state, executor);
  const QVariantMap first = app->property("sections").toList()[0].toMap()["rows"].toList()[0].toMap();
  EXPECT_EQ(first["name"].toString(), "example.com");
  EXPECT_FALSE(first["ownRule"].toBool());

  // The first row's shield: faint until its row is hovered.
  QQuickItem* row = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (row = find(window, "destination-0-0")) != nullptr; }, 5000));
  QQuickItem* shield = testing::find_item(row, "policy-icon", true);
  ASSERT_NE(shield, nullptr);
  EXPECT_NEAR(shield->parentItem()->opacity(), 0.35, 0.01);
  auto* model = shield->property("shieldModel").value<components::policy_shield::ShieldButton*>();
  ASSERT_NE(model, nullptr);
  click(window, shield);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->open(); }, 5000));
  EXPECT_NEAR(shield->parentItem()->opacity(), 1, 0.01);
  // One open menu in the window: the header's shield shows none.
  QQuickItem* header = find(window, "policy-slot");
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(header->property("shieldModel").value<components::policy_shield::ShieldButton*>()->open());
  // (A new appearance draws the rows anew, the open menu with them.)
  shoot_both(window, "detail_program_row_menu");
  row = find(window, "destination-0-0");
  ASSERT_NE(row, nullptr);
  shield = testing::find_item(row, "policy-icon", true);
  ASSERT_NE(shield, nullptr);
  model = shield->property("shieldModel").value<components::policy_shield::ShieldButton*>();
  ASSERT_TRUE(model->open());
  QObject* menu = shield->findChild<QObject*>("policy-menu");
  ASSERT_NE(menu, nullptr);
  click(window, choice_in(menu, "policy-choice-1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state.state().policy_menu().has_value(); }, 5000));
  executor.run_until_idle();
  auto rule_store = sorvanel_core::rules::store::RuleStore::open(database());
  ASSERT_TRUE(rule_store);
  const auto loaded = rule_store->load();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->rules.size(), 1u);
  const auto& rule = loaded->rules[0];
  EXPECT_EQ(rule.action, sorvanel_core::rules::types::Action::Allow);
  EXPECT_EQ(rule.app, sorvanel_core::rules::types::AppMatch::exact_path(browser));
  EXPECT_EQ(rule.dest, sorvanel_core::rules::types::DestMatch::domain("example.com"));
  // The row is drawn anew with its own rule: the shield stays opaque.
  EXPECT_TRUE(app->property("sections").toList()[0].toMap()["rows"].toList()[0].toMap()["ownRule"].toBool());
  sorvanel_fire::testing::move_pointer(display_, 5, 5);
  QTest::qWait(200);
  row = find(window, "destination-0-0");
  ASSERT_NE(row, nullptr);
  shield = testing::find_item(row, "policy-icon", true);
  ASSERT_NE(shield, nullptr);
  EXPECT_NEAR(shield->parentItem()->opacity(), 1, 0.01);
  EXPECT_EQ(shield->property("shieldModel").value<components::policy_shield::ShieldButton*>()->label(), "Allowed");
  shoot_both(window, "detail_program_row_allowed");
}


// The header of a program's and of a destination's page holds one shield,
// whichever of its layouts shows (sidebar shown, folded, folded and
// scrolled): a real click on it opens one menu, and Escape closes it.
TEST_F(DetailWindowTest, TheHeaderHasOneShieldAndOpensOneMenuInEveryLayout) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
  auto shields = [&] { return testing::find_all(window->contentItem(), "policy-slot"); };
  auto open_menus = [&] {
    int open = 0;
    for (QQuickItem* shield : shields())
      for (QObject* menu : shield->findChildren<QObject*>("policy-menu")) open += menu->property("opened").toBool();
    return open;
  };
  struct Page {
    state::Page page;
    const char* id;
    const char* name;
  };
  const Page pages[] = {
      {state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", browser).text), "app-detail", "program"},
      {state::Page::destination(sorvanel_core::report::Place::domain("example.com")), "destination-detail", "destination"},
  };
  struct Layout {
    bool folded;
    qreal scroll;
    const char* name;
  };
  const Layout layouts[] = {{false, 0, "shown"}, {true, 0, "folded"}, {true, 200, "folded_scrolled"}};
  for (const Page& p : pages) {
    state.state().set_page(p.page);
    executor.run_until_idle();
    QObject* model = state.page_model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->property("loaded").toBool(); }, 5000)) << p.name;
    page_id_ = p.id;
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(p.name) + " " + l.name);
      if (state.root_view().collapsed() != l.folded) {
        state.root_view().toggleFold();
        executor.advance(std::chrono::milliseconds(400));
      }
      QQuickItem* flick = find(window, page_id_);
      ASSERT_NE(flick, nullptr);
      flick->setProperty("contentY", l.scroll);
      QTest::qWait(200);
      ASSERT_EQ(shields().size(), 1);
      QQuickItem* shield = shields()[0];
      ASSERT_TRUE(shield->isVisible());
      click(window, shield);
      ASSERT_TRUE(QTest::qWaitFor([&] { return open_menus() > 0; }, 5000));
      QTest::qWait(100);
      EXPECT_EQ(open_menus(), 1);
      EXPECT_EQ(shields().size(), 1);
      shoot_both(window, QString("detail_%1_shield_%2").arg(p.name, l.name));
      sorvanel_fire::testing::press_key(display_, XK_Escape);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !state.state().policy_menu().has_value(); }, 5000));
      EXPECT_EQ(open_menus(), 0);
    }
    state.root_view().toggleFold();
    executor.advance(std::chrono::milliseconds(400));
  }

  // On the destination's page: Allow, then "Default (Allow)" again, with
  // nothing for Qt to warn of.
  static std::vector<std::string> warnings;
  warnings.clear();
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) warnings.push_back(text.toStdString());
  });
  for (const char* choice : {"policy-choice-1", "policy-choice-0"}) {
    SCOPED_TRACE(choice);
    QQuickItem* shield = shields().value(0);
    ASSERT_NE(shield, nullptr);
    click(window, shield);
    QObject* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shield->findChild<QObject*>("policy-menu")) && open_menus() == 1; }, 5000));
    QQuickItem* row = choice_in(menu, choice);
    QTest::qWait(200);
    click(window, row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.state().policy_menu().has_value(); }, 5000));
    executor.run_until_idle();
    QTest::qWait(200);
  }
  qInstallMessageHandler(before);
  for (const std::string& warning : warnings) ADD_FAILURE() << warning;
  executor.run_until_idle();
}

// Before its data arrives a program's page shows nothing, neither an empty
// title nor the time-window pill; then its recent connections say
// "Blocked" for the one the firewall dropped.
TEST_F(DetailWindowTest, APageWaitsForItsDataAndADroppedFlowReadsBlocked) {
  fill();
  blocked_connection(40, "/usr/bin/fetch", "ads.example.net", "93.184.216.90", kNow - 60'000);
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  executor.run_until_idle();
  state.state().set_page(state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", "/usr/bin/fetch").text));
  QTest::qWait(200);
  auto* app = qobject_cast<DetailModel*>(state.page_model());
  ASSERT_NE(app, nullptr);
  ASSERT_FALSE(app->loaded());
  EXPECT_EQ(find(window, "time-window"), nullptr);
  EXPECT_EQ(find(window, "page-title"), nullptr);

  executor.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->loaded(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "time-window") != nullptr; }, 5000));
  EXPECT_EQ(find(window, "page-title")->property("text").toString(), "fetch");
  const QVariantList recent = app->property("recent").toList();
  ASSERT_EQ(recent.size(), 3);
  EXPECT_EQ(recent[0].toMap()["destination"].toString(), "ads.example.net");
  EXPECT_EQ(recent[0].toMap()["status"].toString(), "Blocked");
  EXPECT_TRUE(recent[0].toMap()["open"].toBool());
  EXPECT_FALSE(recent[1].toMap()["open"].toBool());
  page_id_ = "app-detail";
  QQuickItem* page = find(window, page_id_);
  ASSERT_NE(page, nullptr);
  page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
  QTest::qWait(200);
  QQuickItem* shown = nullptr;
  std::function<QQuickItem*(QQuickItem*)> blocked_text = [&](QQuickItem* item) -> QQuickItem* {
    if (item->isVisible() && item->property("text").toString() == "Blocked") return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = blocked_text(child)) return found;
    return nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = blocked_text(window->contentItem())) != nullptr; }, 5000));
  // Scrolled until the row shows.
  const qreal low = shown->mapToScene(QPointF(0, shown->height())).y() - (window->height() - 40);
  if (low > 0) page->setProperty("contentY", page->property("contentY").toReal() + low);
  QTest::qWait(200);
  shoot_both(window, "detail_program_blocked_flow");
  executor.run_until_idle();
}

// A site's picture reaches the Overview's rows once and is shared from one
// update of the page to the next; a new picture stored for the site takes
// its place in the row the page shows.
TEST_F(DetailWindowTest, TheOverviewsRowsShareASitesPictureUntilANewOneIsStored) {
  fill();
  const auto png = [](Qt::GlobalColor colour) { return testing::png(colour, 16); };
  const auto store_picture = [&](const QByteArray& bytes, std::int64_t at) {
    auto icons = sorvanel_core::icons::IconStore::open(database());
    ASSERT_TRUE(icons);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    ASSERT_TRUE(icons->save_web_icon("example.com", {data, static_cast<std::size_t>(bytes.size())},
                                     sorvanel_core::event::Timestamp{at}));
  };
  const QByteArray first = png(Qt::red);
  store_picture(first, kNow - 60'000);
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QObject* overview = loaded_overview(main, executor);
  ASSERT_NE(overview, nullptr);
  const QString site = "example.com";
  // The picture of the site's row as the model hands it out, and as the
  // row the page shows holds it.
  const auto handed_out = [&] {
    for (const QVariant& section : overview->property("sections").toList())
      for (const QVariant& row : section.toMap()["rows"].toList())
        if (row.toMap()["name"].toString() == site) return row.toMap()["icon"].toMap()["picture"].toByteArray();
    return QByteArray();
  };
  const auto shown = [&] {
    auto* sections = qobject_cast<MapRows*>(overview->property("sectionRows").value<QObject*>());
    for (const QVariant& section : sections->rows())
      if (auto* rows = qobject_cast<MapRows*>(section.toMap()["rows"].value<QObject*>()))
        for (const QVariant& row : rows->rows())
          if (row.toMap()["name"].toString() == site) return row.toMap()["icon"].toMap()["picture"].toByteArray();
    return QByteArray();
  };
  const auto reload = [&] {
    const std::uint64_t stamp = main.state().state().cached(state::Page{})->stamp;
    main.state().state().reload();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          executor.run_until_idle();
          return main.state().state().cached(state::Page{})->stamp > stamp;
        },
        5000));
  };
  const QByteArray before = handed_out();
  ASSERT_EQ(before, first);
  EXPECT_EQ(shown(), first);
  reload();
  EXPECT_EQ(handed_out().constData(), before.constData()) << "the picture is copied again";

  const QByteArray second = png(Qt::blue);
  store_picture(second, kNow);
  reload();
  EXPECT_EQ(handed_out(), second);
  EXPECT_EQ(shown(), second);
  executor.run_until_idle();
}

// A shield choice that the database refuses says so over the page, in the
// words printed for it, until a click puts it away.
TEST_F(DetailWindowTest, AChoiceTheDatabaseRefusesSaysSoOverThePage) {
  fill();
  store_.reset();
  {
    auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER refuse_rules BEFORE INSERT ON rules BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  }
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  show_browser(state, executor);
  QQuickItem* shield = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shield = find(window, "policy-slot")) != nullptr; }, 5000));
  click(window, shield);
  QObject* menu = shield->findChild<QObject*>("policy-menu");
  ASSERT_NE(menu, nullptr);
  click(window, choice_in(menu, "policy-choice-3"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state.state().policy_menu().has_value(); }, 5000));
  executor.run_until_idle();
  (void)::testing::internal::GetCapturedStderr();
  QQuickItem* notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = find(window, "rule-error")) != nullptr; }, 5000));
  EXPECT_TRUE(state.rule_error().startsWith("Saving the rule failed: ")) << state.rule_error().toStdString();
  EXPECT_TRUE(state.rule_error().contains("disk full")) << state.rule_error().toStdString();
  shoot_both(window, "detail_rule_error");
  click(window, notice);
  EXPECT_TRUE(QTest::qWaitFor([&] { return find(window, "rule-error") == nullptr; }, 5000));
  executor.run_until_idle();
}

// Every visit of a program's page has its own rows shown and scroll; going
// back finds the earlier visit as it was left.
TEST_F(DetailWindowTest, EachVisitHasItsOwnPageAndGoingBackFindsItAsItWasLeft) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  const auto browser =
      state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", "/Applications/Browser.app/Contents/MacOS/Browser").text);
  auto open = [&] {
    state.state().set_page(browser);
    for (int i = 0; i < 3; ++i) {
      executor.run_until_idle();
      QTest::qWait(50);
    }
  };
  open();
  auto* app = qobject_cast<DetailModel*>(state.page_model());
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->loaded(); }, 5000));
  page_id_ = "app-detail";
  auto rows = [&] { return app->sections()[0].toMap()["rows"].toList().size(); };
  auto page = [&] { return find(window, page_id_); };
  ASSERT_EQ(rows(), 5);

  // The first visit: all eight rows, scrolled down.
  click(window, find(window, "destinations0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 8; }, 5000));
  page()->setProperty("contentY", 300);
  QTest::qWait(100);
  EXPECT_DOUBLE_EQ(app->scroll_y(), 300);

  // Settings, then the same program: a new visit starts afresh.
  state.setPage("settings");
  executor.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "settings"; }, 5000));
  open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "app" && page() != nullptr; }, 5000));
  EXPECT_EQ(rows(), 5);
  EXPECT_DOUBLE_EQ(app->scroll_y(), 0);
  EXPECT_EQ(page()->property("contentY").toReal(), 0);
  EXPECT_EQ(app->kept_visits(), 2u);

  // Back twice: the first visit, as it was left.
  sorvanel_fire::testing::press_chord(display_, {XK_Alt_L, XK_Left});
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "settings"; }, 5000));
  sorvanel_fire::testing::press_chord(display_, {XK_Alt_L, XK_Left});
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "app" && page() != nullptr; }, 5000));
  executor.run_until_idle();
  EXPECT_EQ(rows(), 8);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page()->property("contentY").toReal() == 300; }, 5000))
      << page()->property("contentY").toReal();
  shoot_both(window, "detail_program_back");
  EXPECT_EQ(app->kept_visits(), 2u);
}

// The page a swipe brings back is the neighbour entry's own visit, even when
// it is a page of the same kind as the one shown.
TEST_F(DetailWindowTest, TheSwipesNeighbourShowsItsOwnVisitOfTheSameKind) {
  fill();
  store_.reset();
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor, services());
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.window(), 20000));
  StateObject& state = main.state();
  auto open = [&](const char* path) {
    state.state().set_page(state::Page::app_page(sorvanel_core::query::AppGroup::of("", "", path).text));
    for (int i = 0; i < 3; ++i) {
      executor.run_until_idle();
      QTest::qWait(50);
    }
    auto* model = qobject_cast<DetailModel*>(state.page_model());
    EXPECT_TRUE(model != nullptr && QTest::qWaitFor([&] { return model->loaded(); }, 5000));
    return model;
  };
  DetailModel* app = open("/Applications/Browser.app/Contents/MacOS/Browser");
  ASSERT_NE(app, nullptr);
  app->set_scroll_y(240);
  ASSERT_EQ(open("/usr/bin/fetch"), app);
  EXPECT_EQ(app->title(), "fetch");
  EXPECT_DOUBLE_EQ(app->scroll_y(), 0);

  const views::root::Entry* back = state.navigator().neighbour(false);
  ASSERT_NE(back, nullptr);
  auto* shown = qobject_cast<DetailModel*>(state.model_for(*back));
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, app);
  EXPECT_EQ(shown->title(), "Browser");
  EXPECT_DOUBLE_EQ(shown->scroll_y(), 240);
  // The window's own page is untouched, and asking again gives the same.
  EXPECT_EQ(app->title(), "fetch");
  EXPECT_EQ(state.model_for(*back), shown);
}

}  // namespace
}  // namespace Sorvanel
