// The Applications and Destinations pages in the main window on a private X
// server, over a database the agent's writer filled: both pages light and
// dark, a search without results, an open filter menu, and a real click on
// a row that opens the program's page, with Alt+Left back. Screenshots go
// to the folder in SORVANEL_SCREENSHOTS, or else into the test's home.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <functional>
#include <vector>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/keysym.h>

#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/lists/apps_model.h"
#include "ui/lists/destinations_model.h"
#include "ui/lists/row_list.h"
#include "ui/main/main_window.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/window_items.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel {
namespace {

using testing::kNow;

QQuickItem* find_drawn(QQuickItem* item, const QString& name) { return testing::find_item(item, name, true); }

// A shown item of the page, or of a popup the page opened (popups draw in
// the window's overlay, apart from the page's items).
QQuickItem* find(QQuickItem* root, const QString& name) {
  if (QQuickItem* found = find_drawn(root, name)) return found;
  for (QQuickItem* item : root->window()->findChildren<QQuickItem*>(name)) {
    if (item->isVisible()) return item;
  }
  for (QQuickItem* item : root->findChildren<QQuickItem*>(name)) {
    if (item->isVisible()) return item;
  }
  return nullptr;
}

void grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(400);
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(window->grabWindow().save(folder + "/" + name + ".png")) << name.toStdString();
}

const char* const kMail = "/Applications/Mail.app/Contents/MacOS/Mail";
const char* const kSafari = "/Applications/Safari.app/Contents/MacOS/Safari";
const char* const kSlack = "/Applications/Slack.app/Contents/MacOS/Slack";
const char* const kCurl = "/usr/local/bin/curl";
const char* const kUpdater = "/System/Library/CoreServices/softwareupdated";

class ListPagesWindow : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    const std::int64_t t = kNow - 20 * 60'000;
    connection(1, kMail, "imap.mail.example.com", "198.51.100.7", t, 3'200'000, 41'000, "MAILTEAM");
    connection(2, kMail, "www.example.org", "198.51.100.8", t + 60'000, 12'000, 3'000, "MAILTEAM");
    connection(3, kSafari, "www.wikipedia.org", "198.51.100.9", t + 120'000, 8'400'000, 220'000, "SAFARITEAM");
    connection(4, kSafari, "cdn.example.net", "198.51.100.10", t + 180'000, 640'000, 9'000, "SAFARITEAM");
    connection(5, kSafari, "www.example.org", "198.51.100.8", t + 240'000, 90'000, 4'000, "SAFARITEAM");
    connection(6, kSlack, "edge.slack.com", "198.51.100.11", t + 300'000, 1'100'000, 380'000, "SLACKTEAM");
    connection(7, kCurl, "api.github.com", "198.51.100.12", t + 360'000, 52'000, 1'800);
    connection(8, kUpdater, "swscan.apple.com", "198.51.100.13", t + 420'000, 18'000'000, 12'000, std::nullopt,
               true);
    services_.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    services_.track = [](const sorvanel_analytics::UsageEvent&) {};
  }
  void TearDown() override {
    sorvanel_fire::appearance::force(2);
    FixtureDb::TearDown();
  }

  // Opens `page` and waits until its rows are drawn.
  void show(MainWindow& main, const char* page, const char* item) {
    main.state().setPage(page);
    executor_.run_until_idle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(main.window()->contentItem(), item) != nullptr; }, 10000))
        << item;
    QTest::qWait(300);  // the page settles in its place
  }
  void click(QQuickWindow* window, const QString& object) {
    QQuickItem* item = find(window->contentItem(), object);
    ASSERT_NE(item, nullptr) << object.toStdString();
    const QPoint at = window->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    sorvanel_fire::testing::click_at(qgetenv("DISPLAY").toStdString(), at.x(), at.y());
  }

  executor::ManualExecutor executor_;
  state::AppState::Services services_;
};

TEST_F(ListPagesWindow, BothPagesLightAndDark) {
  sorvanel_fire::appearance::force(0);
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  show(main, "apps", "app-0");
  auto* apps = qobject_cast<lists::AppsModel*>(main.state().page_model());
  ASSERT_NE(apps, nullptr);
  // The system's updater is hidden at the start; the rest by download.
  EXPECT_EQ(apps->count_label(), "4 of 5");
  ASSERT_EQ(apps->row_list().count(), 4);
  const QStringList names = {"Safari", "Mail", "Slack", "curl"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(apps->row_list().value(i, "name").toString(), names[i]);
  EXPECT_TRUE(apps->row_list().value(3, "unsignedMark").toBool());
  grab(window, "apps_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "apps_dark");

  show(main, "destinations", "open-destination-0");
  auto* destinations = qobject_cast<lists::DestinationsModel*>(main.state().page_model());
  ASSERT_NE(destinations, nullptr);
  EXPECT_EQ(destinations->count_label(), "7 destinations");
  EXPECT_EQ(destinations->row_list().value(0, "label").toString(), "apple.com");
  grab(window, "destinations_dark");
  sorvanel_fire::appearance::force(0);
  grab(window, "destinations_light");
}

TEST_F(ListPagesWindow, ASearchWithoutResultsAndTheFilterMenu) {
  sorvanel_fire::appearance::force(0);
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  show(main, "apps", "app-0");
  auto* apps = qobject_cast<lists::AppsModel*>(main.state().page_model());
  ASSERT_NE(apps, nullptr);

  // Typed into the search field through the X server: the rows the page
  // holds are filtered, the page is not loaded again.
  const auto stamp = [&] { return main.state().state().cached(state::Page::of(state::Page::Kind::Apps))->stamp; };
  const std::uint64_t loaded = stamp();
  click(window, "search");
  const std::string display = qgetenv("DISPLAY").toStdString();
  for (unsigned key : {unsigned{XK_z}, unsigned{XK_q}, unsigned{XK_x}}) sorvanel_fire::testing::press_key(display, key);
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->empty(); }, 5000));
  EXPECT_EQ(apps->empty_texts().value("title").toString(), "No matches");
  EXPECT_EQ(apps->empty_texts().value("message").toString(), QString::fromUtf8("Nothing matches “zqx” in the last hour."));
  EXPECT_EQ(apps->count_label(), "0 of 5");
  executor_.run_until_idle();
  EXPECT_EQ(stamp(), loaded);
  grab(window, "apps_no_results");

  // "Clear search and filters" empties the field and shows every program,
  // the system's updater too.
  click(window, "empty-state-action");
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->row_list().count() == 5; }, 5000));
  EXPECT_EQ(find(window->contentItem(), "search")->property("text").toString(), "");
  EXPECT_EQ(apps->count_label(), "5 apps");

  click(window, "filters");
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->menu_open(); }, 5000));
  grab(window, "apps_filter_menu");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window->contentItem(), "filter-option-0") != nullptr; }, 5000));
  click(window, "filter-option-0");  // hide Apple services again
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->row_list().count() == 4; }, 5000));

  sorvanel_fire::appearance::force(1);
  show(main, "destinations", "open-destination-0");
  auto* destinations = qobject_cast<lists::DestinationsModel*>(main.state().page_model());
  ASSERT_NE(destinations, nullptr);
  click(window, "filters");
  ASSERT_TRUE(QTest::qWaitFor([&] { return destinations->menu_open(); }, 5000));
  grab(window, "destinations_filter_menu_dark");
}

TEST_F(ListPagesWindow, AClickOnARowOpensTheProgramAndAltLeftGoesBack) {
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  show(main, "apps", "app-1");
  click(window, "app-1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.state().page() == "app"; }, 5000));
  EXPECT_EQ(main.state().state().page(), state::Page::app_page("/Applications/Mail.app"));
  executor_.run_until_idle();

  sorvanel_fire::testing::press_chord(qgetenv("DISPLAY").toStdString(), {XK_Alt_L, XK_Left});
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.state().page() == "apps"; }, 5000));
  // The list comes back as it was left.
  executor_.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(window->contentItem(), "app-1") != nullptr; }, 5000));
}

// A list page left for another page and shown again is the page it was:
// the same row items, shown at once with the rows it held, the search it
// was left with in its field and its rows, and new data taken into those
// items when it comes. While another page is shown none of it is drawn.
TEST_F(ListPagesWindow, AListPageShownAgainIsThePageItWasLeftAs) {
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  show(main, "apps", "app-0");
  auto* apps = qobject_cast<lists::AppsModel*>(main.state().page_model());
  ASSERT_NE(apps, nullptr);
  QQuickItem* root = window->contentItem();
  click(window, "search");
  const std::string display = qgetenv("DISPLAY").toStdString();
  // Safari (by its site www.wikipedia.org) and Slack.
  sorvanel_fire::testing::press_key(display, XK_k);
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->count_label() == "2 of 5"; }, 5000));
  QQuickItem* row = find(root, "app-0");
  QQuickItem* search = find(root, "search");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(search, nullptr);

  for (const char* other : {"destinations", "settings"}) {
    SCOPED_TRACE(other);
    main.state().setPage(other);
    executor_.run_until_idle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.state().page() == other; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(find(root, "app-0"), nullptr);
    EXPECT_EQ(find(root, "appsPage"), nullptr);

    // Back, before the new load has come: the rows it held.
    main.state().setPage("apps");
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(root, "app-0") == row; }, 5000));
    EXPECT_EQ(find(root, "search"), search);
    EXPECT_EQ(search->property("text").toString(), "k");
    EXPECT_EQ(apps->count_label(), "2 of 5");
    EXPECT_EQ(apps->row_list().value(0, "name").toString(), "Safari");
    executor_.run_until_idle();
  }

  // New data goes into the same items.
  const double before = apps->row_list().value(0, "bytesIn").toDouble();
  connection(9, kSafari, "www.wikipedia.org", "198.51.100.9", kNow - 5 * 60'000, 100'000, 500, "SAFARITEAM");
  main.state().setPage("settings");
  executor_.run_until_idle();
  main.state().setPage("apps");
  executor_.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->row_list().value(0, "bytesIn").toDouble() > before; }, 5000));
  EXPECT_EQ(apps->row_list().value(0, "bytesIn").toDouble(), before + 100'000);
  EXPECT_EQ(find(root, "app-0"), row);
}

// A list page whose data the state lets go while another page is shown
// (no page left is kept here) lets go of it too, with the rows made of it;
// shown again, it takes the data when it comes, as a page seen for the
// first time does.
TEST_F(ListPagesWindow, AListPageLetsGoOfTheDataTheStateLetsGo) {
  services_.left_pages_bytes = 1;
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  QQuickItem* root = window->contentItem();
  struct Case {
    const char* page;
    state::Page::Kind kind;
    const char* row;
  };
  for (const Case& c : {Case{"apps", state::Page::Kind::Apps, "app-0"},
                        Case{"destinations", state::Page::Kind::Destinations, "open-destination-0"}}) {
    SCOPED_TRACE(c.page);
    show(main, c.page, c.row);
    auto* model = qobject_cast<lists::ListModel*>(main.state().page_model());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->has_data());
    const int rows = model->row_list().count();
    ASSERT_GT(rows, 1);

    main.state().setPage("settings");
    executor_.run_until_idle();
    EXPECT_EQ(main.state().state().cached(state::Page::of(c.kind)), nullptr);
    EXPECT_FALSE(model->has_data());
    EXPECT_EQ(model->row_list().count(), 0);
    EXPECT_EQ(find(root, c.row), nullptr);

    show(main, c.page, c.row);
    EXPECT_TRUE(model->has_data());
    EXPECT_EQ(model->row_list().count(), rows);
  }
}

// New data for a shown row with as many programs keeps the row's icon
// items and changes only their values, even when the programs change
// places.
TEST_F(ListPagesWindow, NewValuesOfARowKeepItsIcons) {
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  show(main, "destinations", "open-destination-0");
  auto* model = qobject_cast<lists::DestinationsModel*>(main.state().page_model());
  ASSERT_NE(model, nullptr);
  const auto row_of = [&](const QString& label) {
    for (int i = 0; i < model->row_list().count(); ++i) {
      if (model->row_list().value(i, "label").toString() == label) return i;
    }
    return -1;
  };
  const int row = row_of("example.org");
  ASSERT_GE(row, 0);
  const QString icon = QString("destination-app-%1-").arg(row);
  QQuickItem* first = find(window->contentItem(), icon + "0");
  QQuickItem* second = find(window->contentItem(), icon + "1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->property("name").toString(), "Safari");
  EXPECT_EQ(second->property("name").toString(), "Mail");
  const double before = model->row_list().value(row, "bytesIn").toDouble();

  // Mail now brings more than Safari: the icons trade their values.
  connection(9, kMail, "www.example.org", "198.51.100.8", kNow - 5 * 60'000, 100'000, 500, "MAILTEAM");
  main.state().state().reload();
  executor_.run_until_idle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->row_list().value(row, "bytesIn").toDouble() > before; }, 5000));
  QTest::qWait(300);  // the rows settle in their places
  ASSERT_EQ(row_of("example.org"), row);
  EXPECT_EQ(model->row_list().value(row, "bytesIn").toDouble(), before + 100'000);
  EXPECT_EQ(find(window->contentItem(), icon + "0"), first);
  EXPECT_EQ(find(window->contentItem(), icon + "1"), second);
  EXPECT_EQ(first->property("name").toString(), "Mail");
  EXPECT_EQ(second->property("name").toString(), "Safari");
  EXPECT_EQ(find(window->contentItem(), icon + "2"), nullptr);
}

// The items of the rows that exist: one per row drawn (or kept in the
// margin around the view), by their names' numbers.
std::vector<int> row_items(QQuickItem* root, const QString& prefix) {
  std::vector<int> out;
  const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    const QString name = item->objectName();
    bool number = false;
    const int n = name.startsWith(prefix) ? name.mid(prefix.size()).toInt(&number) : -1;
    if (number) out.push_back(n);
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(root);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ListPagesWindow, ALongListHoldsItemsOnlyForTheRowsInViewWhileTheWheelScrollsIt) {
  // 160 more destinations, each its own site.
  for (int i = 0; i < 160; ++i) {
    connection(static_cast<std::uint8_t>(20 + i), kSafari, "www.host" + std::to_string(i) + ".net",
               "203.0.113." + std::to_string(i + 1), kNow - 15 * 60'000 + i * 1000,
               static_cast<std::uint64_t>(500'000 - i * 1000), 2'000, "SAFARITEAM");
  }
  sorvanel_fire::appearance::force(0);
  MainWindow main(database(), false, executor_, services_);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  show(main, "destinations", "open-destination-0");
  auto* destinations = qobject_cast<lists::DestinationsModel*>(main.state().page_model());
  ASSERT_NE(destinations, nullptr);
  ASSERT_EQ(destinations->row_list().count(), 50);
  QQuickItem* root = window->contentItem();
  const QString row = "open-destination-";
  auto* flick = find(root, "destinations");
  ASSERT_NE(flick, nullptr);

  // Of the 50 shown rows only those in the window and a margin of four rows
  // below it have items.
  const int in_view = static_cast<int>(window->height() / 53) + 1;
  std::vector<int> items = row_items(root, row);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), 0);
  EXPECT_LE(static_cast<int>(items.size()), in_view + 4 + 1);
  EXPECT_EQ(find(root, row + "45"), nullptr);

  // The rows of the margin have items but are neither laid out nor painted:
  // only a row that overlaps the page's scrolling area is drawn, and one
  // that only touches its edge is not.
  const auto drawn_as_shown = [&](const char* when) {
    const QPointF corner = flick->mapToScene(QPointF(0, 0));
    const qreal top = corner.y();
    const qreal bottom = top + flick->height();
    int undrawn = 0;
    for (int n : row_items(root, row)) {
      QQuickItem* item = testing::find_item(root, row + QString::number(n));
      const qreal y = item->mapToScene(QPointF(0, 0)).y();
      const bool overlaps = y < bottom && top < y + 48;
      EXPECT_EQ(item->isVisible(), overlaps) << when << ": row " << n << " at " << y - top;
      if (!overlaps) ++undrawn;
    }
    return undrawn;
  };
  EXPECT_GT(drawn_as_shown("at the top"), 0);
  {
    QQuickItem* third = testing::find_item(root, row + "3");
    ASSERT_NE(third, nullptr);
    const qreal bottom = third->mapToScene(QPointF(0, 48)).y() - flick->mapToScene(QPointF(0, 0)).y();
    const qreal start = flick->property("contentY").toReal();
    flick->setProperty("contentY", start + bottom);
    QTest::qWait(50);
    ASSERT_NE(testing::find_item(root, row + "3"), nullptr);
    EXPECT_FALSE(testing::find_item(root, row + "3")->isVisible());
    EXPECT_TRUE(testing::find_item(root, row + "4")->isVisible());
    drawn_as_shown("with a row's bottom edge on the top edge");
    flick->setProperty("contentY", start);
    QTest::qWait(50);
  }

  // The wheel over the table scrolls the page down to the list's end: the
  // first rows lose their items, the last rows get theirs.
  const std::string display = qgetenv("DISPLAY").toStdString();
  const QPoint over = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
  sorvanel_fire::testing::move_pointer(display, over.x(), over.y());
  const qreal end = flick->property("contentHeight").toReal() - flick->height();
  for (int i = 0; i < 400 && flick->property("contentY").toReal() < end - 1; ++i) {
    sorvanel_fire::testing::turn_wheel(display, -1);
    QTest::qWait(20);
  }
  ASSERT_GE(flick->property("contentY").toReal(), end - 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(root, row + "49") != nullptr; }, 5000));
  items = row_items(root, row);
  EXPECT_GT(items.front(), 10);
  EXPECT_EQ(items.back(), 49);
  EXPECT_LE(static_cast<int>(items.size()), in_view + 4 + 1);
  EXPECT_EQ(find(root, row + "0"), nullptr);
  // Pulled past the end the page stretches for a moment; at rest again:
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return flick->property("verticalOvershoot").toReal() == 0 && !flick->property("moving").toBool(); },
      5000));
  EXPECT_GT(drawn_as_shown("at the end"), 0);
  grab(window, "destinations_scrolled_light");

  // "Show 50 more" clicked at the end: 50 rows more, still items only
  // around the view.
  click(window, "show-more");
  ASSERT_TRUE(QTest::qWaitFor([&] { return destinations->row_list().count() == 100; }, 5000));
  QTest::qWait(200);
  items = row_items(root, row);
  EXPECT_LE(static_cast<int>(items.size()), 2 * (in_view + 4) + 1);
  EXPECT_EQ(find(root, row + "99"), nullptr);

  // Back at the top, the first row is drawn again at once.
  for (int i = 0; i < 800 && flick->property("contentY").toReal() > 0; ++i) {
    sorvanel_fire::testing::turn_wheel(display, 1);
    QTest::qWait(10);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(root, row + "0") != nullptr; }, 5000));
  EXPECT_EQ(find(root, row + "49"), nullptr);
  sorvanel_fire::appearance::force(1);
  grab(window, "destinations_long_dark");
}

TEST(RowList, ANewSetOfRowsKeepsTheRowsInPlaceAndChangesTheirValues) {
  // A row's value is the name at its key, made only when asked for.
  const QStringList data = {"a", "b", "c"};
  int made = 0;
  lists::RowList list({"name"}, [&](std::uint32_t key, int, int) {
    ++made;
    return QVariant(data[static_cast<int>(key)]);
  });
  int inserted = 0;
  int removed = 0;
  int changed = 0;
  int resets = 0;
  QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
  const auto names = [&] {
    QStringList out;
    for (int i = 0; i < list.rowCount(); ++i) out << list.data(list.index(i), Qt::UserRole).toString();
    return out;
  };
  list.replace({0, 1}, 1);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(made, 0);
  list.replace({1, 0, 2}, 1);  // a re-order and one more: items stay, one is added
  EXPECT_EQ(names(), (QStringList{"b", "a", "c"}));
  EXPECT_EQ(made, 3);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(inserted, 2);
  list.replace({1}, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(changed, 1);  // the first row kept its key
  list.replace({1}, 1);
  EXPECT_EQ(changed + inserted + removed, 4);
  list.replace({1}, 2);  // the same row, its values made of something new
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(list.roleNames().value(Qt::UserRole), "name");
  EXPECT_FALSE(list.data(list.index(0), Qt::UserRole + 1).isValid());
  EXPECT_EQ(list.value(0, "name").toString(), "b");
  EXPECT_FALSE(list.value(0, "other").isValid());
  EXPECT_FALSE(list.value(1, "name").isValid());
}

TEST(Texts, ATextIsMadeOncePerDistinctText) {
  lists::Texts texts;
  const QString& first = texts.of("mail.example");
  EXPECT_EQ(first, "mail.example");
  // The same shared text, not a copy.
  EXPECT_TRUE(texts.of(std::string("mail.example")).isSharedWith(first));
  EXPECT_EQ(texts.of("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(texts.size(), 2u);
}

}  // namespace
}  // namespace Sorvanel
