// The main window on a private X server: its size, its minimum size and its
// palette in light and dark appearance. Screenshots go to the folder in
// SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QQuickWindow>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include "core/paths.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/main_window.h"
#include "ui/main/root_object.h"
#include "ui/main/start.h"
#include "ui/tests/window_items.h"
#include "ui/ui_state/ui_state.h"

#include <X11/keysym.h>
#include <cstdio>
#include <thread>

// The QML modules are linked in statically, so their plugins must be named here or the engine
// would not find the modules at run time. The macros stay at global scope because they refer to
// global symbols.
Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel {
namespace {

// The largest difference in any one of red, green and blue; alpha does not count. (250, 250, 250)
// against (248, 251, 250) gives 2.
int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The wait runs the event loop, so that bindings and repaints still under way reach the picture.
// The image is returned whether or not the file could be saved, and a repeated name overwrites the
// earlier picture.
QImage grab(QQuickWindow* window, const QString& name) {
  QTest::qWait(100);
  QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
  return image;
}

// All the tests of this fixture use the same database path, and folding the sidebar writes to the
// state file beside it. Without the removal in SetUp a test that ended folded would fold the next
// one's window.
class MainWindowTest : public ::testing::Test {
 protected:
  // Every window opens with the sidebar shown.
  void SetUp() override { std::filesystem::remove(ui_state::file_path(database())); }
  // The forced appearance belongs to no window and would last into the next test. TearDown also
  // runs after a failed ASSERT, so a test that stops in the dark appearance does not pass it on.
  void TearDown() override { sorvanel_fire::appearance::force(2); }
  std::filesystem::path database() const { return *sorvanel_core::database_path(); }
};

using testing::find_item;

// The centre of the named item in screen coordinates, where XTest clicks.
QPoint centre_of(QQuickWindow* window, const char* name) {
  // The item's centre goes from item to scene to screen coordinates. ASSERT macros need a function
  // returning void, so a missing item is reported with ADD_FAILURE and the caller goes on with the
  // point (0, 0).
  QQuickItem* item = find_item(window->contentItem(), name);
  if (item == nullptr) {
    ADD_FAILURE() << "no item " << name;
    return {};
  }
  return window->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The click goes through the X server and comes back as an ordinary event, so nothing has changed
// yet when this returns. Callers wait for the effect with qWaitFor.
void click(QQuickWindow* window, const char* name) {
  const QPoint at = centre_of(window, name);
  sorvanel_fire::testing::click_at(qEnvironmentVariable("DISPLAY").toStdString(), at.x(), at.y());
}

// Takes a point in window coordinates, unlike centre_of, whose result is already in screen
// coordinates.
void move_to(QQuickWindow* window, QPoint at) {
  const QPoint global = window->mapToGlobal(at);
  sorvanel_fire::testing::move_pointer(qEnvironmentVariable("DISPLAY").toStdString(), global.x(), global.y());
}

// A trackpad scroll over the point: pixel deltas with the gesture's phase.
void scroll(QQuickWindow* window, QPointF at, QPoint delta, Qt::ScrollPhase phase) {
  // The angle delta is derived as eight times the pixel delta: 30 px gives 240. The phase is what
  // tells this event from the wheel of a mouse, which has Qt::NoScrollPhase.
  QWheelEvent event(at, window->mapToGlobal(at), delta, delta * 8, Qt::NoButton, Qt::NoModifier, phase, false,
                    Qt::MouseEventSynthesizedBySystem);
  // sendEvent delivers before it returns, so the swipe's phase can be checked on the next line
  // without waiting. It does not take ownership, which is why the event may live on the stack.
  QCoreApplication::sendEvent(window, &event);
}

TEST_F(MainWindowTest, OpensAtItsSizeWithTheThemeBackground) {
  // The executor's time moves only when a test advances it. It is declared before the window in
  // each test, so it is destroyed after the window that refers to it.
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  EXPECT_EQ(window->title(), "Sorvanel");
  EXPECT_EQ(window->size(), QSize(1120, 740));
  EXPECT_EQ(window->minimumSize(), QSize(860, 520));

  const QImage light = grab(window, "main_window_light");
  EXPECT_FALSE(main.colours().dark());
  const QColor light_background = components::to_qcolor(theme::Theme::light().background);
  // The sample is the middle pixel, so the opening page must show bare background there. The
  // tolerance of 2 per channel leaves room for rounding.
  EXPECT_LE(distance(light.pixelColor(light.width() / 2, light.height() / 2), light_background), 2);

  // Following a change to dark redraws the same window in the dark palette.
  sorvanel_fire::appearance::force(1);
  // The palette has to follow at once, without the event loop running; only the redraw needs the
  // wait inside grab.
  EXPECT_TRUE(main.colours().dark());
  const QImage dark = grab(window, "main_window_dark");
  const QColor dark_background = components::to_qcolor(theme::Theme::dark_palette().background);
  EXPECT_LE(distance(dark.pixelColor(dark.width() / 2, dark.height() / 2), dark_background), 2);
  // The palettes lie more than 100 apart in some channel, so a window that was never redrawn could
  // not pass both checks with their tolerance of 2.
  EXPECT_GT(distance(light_background, dark_background), 100);
}

// The minimum size as the window asks the window manager for it.
std::string normal_hints(QQuickWindow* window) {
  // xprop asks the X server for the property, so this checks what was really set on the window and
  // not only what Qt holds for it.
  const std::string command = "xprop -id " + std::to_string(window->winId()) + " WM_NORMAL_HINTS";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // fgets takes at most 255 characters at a time; a longer line arrives in pieces that are
    // joined again in out. If the command cannot be started, out stays empty and the caller's
    // search for the minimum size fails.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST_F(MainWindowTest, AltLeftAndRightMoveThroughTheVisitedPages) {
  executor::ManualExecutor executor;
  // The track callback holds a reference to this list, so the list is declared before the window
  // and outlives it.
  std::vector<sorvanel_analytics::UsageEvent> events;
  state::AppState::Services services;
  services.track = [&](const sorvanel_analytics::UsageEvent& e) { events.push_back(e); };
  MainWindow main(database(), false, executor, services);
  QQuickWindow* window = main.window();
  main.activate();
  // Key presses go to the window that has the focus, so being exposed is not enough here.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  EXPECT_NE(normal_hints(window).find("minimum size: 860 by 520"), std::string::npos) << normal_hints(window);
  // The launch's first view is recorded.
  ASSERT_EQ(events.size(), 1u);

  StateObject& state = main.state();
  state.setPage("apps");
  state.setPage("destinations");
  executor.run_until_idle();
  // One event from the launch and one for each of the two setPage calls.
  EXPECT_EQ(events.size(), 3u);
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  struct Step {
    std::vector<unsigned> keys;
    const char* page;
  };
  // The history starts as overview, apps, destinations with the last one shown. Two steps back
  // reach overview, the third has nowhere to go, and one step forward returns to apps.
  const Step steps[] = {
      {{XK_Alt_L, XK_Left}, "apps"},
      {{XK_Alt_L, XK_Left}, "overview"},
      {{XK_Alt_L, XK_Left}, "overview"},  // nothing further back
      {{XK_Alt_L, XK_Right}, "apps"},
      {{XK_Left}, "apps"},  // without Alt the key is not a binding
  };
  for (const Step& s : steps) {
    sorvanel_fire::testing::press_chord(display, s.keys);
    // A fixed wait, because two of the steps expect the page to stay as it is and so offer no
    // condition to wait for.
    QTest::qWait(150);
    EXPECT_EQ(state.page().toStdString(), s.page);
  }
  // The steps end on apps, with destinations still ahead of it.
  EXPECT_TRUE(state.canGoForward());
  grab(window, "main_window_history");
}

TEST_F(MainWindowTest, ASidebarClickOpensItsPageAndAltLeftGoesBack) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  QTest::qWait(100);
  grab(window, "root_sidebar_light");

  click(window, "apps");
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "apps"; }, 5000));
  EXPECT_EQ(main.state().root_view().active_entry(), "apps");
  click(window, "settings");
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "settings"; }, 5000));
  // The current page's entry reloads its page and adds no visit.
  click(window, "settings");
  QTest::qWait(150);
  // The back list includes the page being shown: overview, apps, settings. A second visit to
  // settings would make it 4.
  EXPECT_EQ(state.navigator().history().back.size(), 3u);

  sorvanel_fire::testing::press_chord(qEnvironmentVariable("DISPLAY").toStdString(), {XK_Alt_L, XK_Left});
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == "apps"; }, 5000));
  sorvanel_fire::appearance::force(1);
  grab(window, "root_sidebar_dark");
  executor.run_until_idle();
}

TEST_F(MainWindowTest, TheFoldButtonFoldsTheSidebarAndTheLeftEdgeRevealsIt) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  RootObject& root = main.state().root_view();
  auto* card = find_item(window->contentItem(), "pageCard");
  auto* overlay = find_item(window->contentItem(), "sidebarOverlay");
  ASSERT_NE(card, nullptr);
  ASSERT_NE(overlay, nullptr);
  QTest::qWait(100);
  // The card begins at 212 px while the sidebar is shown and at 8 px once it is folded. The checks
  // in between look for a value strictly between these two.
  EXPECT_EQ(card->x(), 212);

  click(window, "fold-sidebar");
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.collapsed(); }, 5000));
  // The fold is saved as soon as it is switched, before any of the animation has run.
  EXPECT_TRUE(ui_state::UiState::load(database()).sidebar_collapsed);
  // 150 ms falls inside the slide, and the 200 ms after it bring the total to 350 ms, when the
  // card must be exactly at its end. With the manual executor both moments are the same on a slow
  // machine.
  executor.advance(std::chrono::milliseconds(150));
  EXPECT_GT(card->x(), 8);
  EXPECT_LT(card->x(), 212);
  executor.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(card->x(), 8);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(root.fold_tooltip(), "Show sidebar");
  // The pixel sampled at x = 40 belonged to the sidebar while the card began at 212. With the card
  // at 8 it must show the page's background.
  const QImage folded = grab(window, "root_folded_light");
  // The page card fills the window but for its 8 px margins.
  EXPECT_LE(distance(folded.pixelColor(40, folded.height() / 2), to_qcolor(theme::Theme::light().background)), 2);

  // Resting at the left edge slides the sidebar out as a floating card.
  move_to(window, {4, 300});
  // Only the arrival of the pointer is waited for in real time. The delay before the sidebar opens
  // runs on the executor, so it cannot pass before the advance below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.reveal_pending(); }, 5000));
  executor.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(root.reveal_open());
  executor.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(root.reveal(), 1);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->x(), 6);
  EXPECT_EQ(overlay->y(), 6);
  grab(window, "root_revealed_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "root_revealed_dark");
  // Moving away from it slides it back.
  move_to(window, {600, 300});
  // Leaving closes the reveal at once as a state, but the overlay stays visible until its slide
  // has run; hence the 250 ms before the visibility check.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !root.reveal_open(); }, 5000));
  executor.advance(std::chrono::milliseconds(250));
  EXPECT_FALSE(overlay->isVisible());
  grab(window, "root_folded_dark");

  // Shown again, and remembered.
  click(window, "fold-sidebar");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !root.collapsed(); }, 5000));
  executor.advance(std::chrono::milliseconds(350));
  EXPECT_EQ(card->x(), 212);
  EXPECT_FALSE(ui_state::UiState::load(database()).sidebar_collapsed);
  executor.run_until_idle();
}

// Each page of the sidebar, reached by a real click on its entry, shows the
// entry's gradient tile at 48 px beside its title, and at 28 px once the
// header has collapsed.
TEST_F(MainWindowTest, EveryPageOfTheSidebarShowsItsTileInItsHeader) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  QQuickItem* sidebar = find_item(window->contentItem(), "sidebar");
  ASSERT_NE(sidebar, nullptr);
  struct Case {
    const char* entry;
    const char* page;
    // The number the header's tile must hold in its page property. The entry's name and its page's
    // key are kept apart because the entry "rules" opens the page "firewall".
    int tile;
  };
  const Case cases[] = {{"timeline", "timeline", 0}, {"map", "map", 1},       {"apps", "apps", 2},
                        {"destinations", "destinations", 3}, {"rules", "firewall", 4}, {"settings", "settings", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The search starts at the sidebar, not at the window, because a page can hold an item of the
    // same name: the settings page has one called "settings".
    QQuickItem* entry = find_item(sidebar, c.entry);
    ASSERT_NE(entry, nullptr);
    const QPoint at = entry->mapToGlobal(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
    sorvanel_fire::testing::click_at(qEnvironmentVariable("DISPLAY").toStdString(), at.x(), at.y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.page() == c.page; }, 5000)) << state.page().toStdString();
    executor.run_until_idle();
    QQuickItem* tile = nullptr;
    // The tile is assigned inside the condition, so the item checked below is the one the last
    // poll found and not one of the page before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (tile = find_item(window->contentItem(), "page-tile", true)) != nullptr; },
                                5000));
    EXPECT_EQ(tile->property("page").toInt(), c.tile);
    // The world map's header is always collapsed.
    EXPECT_EQ(tile->width(), c.tile == 1 ? 28 : 48);
    grab(window, QString("page_tile_%1_light").arg(c.entry));
    sorvanel_fire::appearance::force(1);
    grab(window, QString("page_tile_%1_dark").arg(c.entry));
    // Back to light, or the next entry's light picture would be taken in the dark appearance.
    sorvanel_fire::appearance::force(0);
  }
  executor.run_until_idle();
}

// With the sidebar folded the fold button's tooltip "Show sidebar" lies
// beside the button, clear of the page's title, on every page.
TEST_F(MainWindowTest, TheFoldButtonsTooltipLeavesThePageTitleClear) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  RootObject& root = main.state().root_view();
  root.toggleFold();
  // 400 ms is more than the 350 ms after which the fold is expected to be finished, so the layout
  // is at rest before anything is measured.
  executor.advance(std::chrono::milliseconds(400));
  ASSERT_TRUE(root.collapsed());
  for (const char* page : {"overview", "timeline", "apps", "settings"}) {
    SCOPED_TRACE(page);
    main.state().setPage(page);
    executor.run_until_idle();
    QTest::qWait(200);
    // The pointer is still on the button from the page before. It has to leave first, so that each
    // round begins with the pointer entering the button again.
    move_to(window, {600, 400});
    QTest::qWait(50);
    const QPoint button = centre_of(window, "fold-sidebar");
    sorvanel_fire::testing::move_pointer(qEnvironmentVariable("DISPLAY").toStdString(), button.x(), button.y());
    QObject* tip = find_item(window->contentItem(), "fold-sidebar")->findChild<QObject*>("fold-tooltip");
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, 5000));
    QQuickItem* box = tip->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    // The tooltip and the title have different parents, so both rectangles are mapped to the scene
    // before they are compared. Edges that merely touch do not count as intersecting.
    const QRectF tip_rect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
    QQuickItem* title = find_item(window->contentItem(), "large-title", true);
    ASSERT_NE(title, nullptr);
    const QRectF title_rect = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
    EXPECT_FALSE(tip_rect.intersects(title_rect)) << tip_rect.y() << " " << title_rect.y();
    EXPECT_EQ(tip->property("text").toString(), "Show sidebar");
    if (std::string(page) == "overview") {
      grab(window, "root_folded_tooltip_light");
      sorvanel_fire::appearance::force(1);
      grab(window, "root_folded_tooltip_dark");
      sorvanel_fire::appearance::force(0);
    }
  }
  root.toggleFold();
  executor.advance(std::chrono::milliseconds(400));
  executor.run_until_idle();
}

// The search fields of the lists name what they look through; a press on
// an empty part of the page takes the typing away from the field, Escape
// closes the filter menu, a later visit finds the page scrolled as it was
// left, and a fold of the sidebar lays the columns out as a new visit would.
TEST_F(MainWindowTest, TheListPagesSearchFieldsFilterMenusScrollAndColumns) {
  executor::ManualExecutor executor;
  MainWindow main(database(), false, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  auto shown = [&](const char* name) { return find_item(window->contentItem(), name, true); };
  // A failed ASSERT in a lambda leaves only the lambda, so a null item is reported without a click
  // and the test itself goes on.
  auto press = [&](QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    sorvanel_fire::testing::click_at(display, at.x(), at.y());
  };
  struct Page {
    const char* key;
    const char* placeholder;
  };
  for (const Page& p : {Page{"apps", "Search applications"}, Page{"destinations", "Search destinations or apps"},
                        Page{"firewall", "Search rules"}}) {
    SCOPED_TRACE(p.key);
    state.setPage(p.key);
    executor.run_until_idle();
    // On the rules page the search field is looked for on tab 1, so the tab is switched through
    // the page's model first.
    if (std::string(p.key) == "firewall") qobject_cast<QObject*>(state.page_model())->setProperty("tab", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("search-placeholder") != nullptr; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(shown("search-placeholder")->property("text").toString(), p.placeholder);

    // Typing goes into the field until a press on the page below it.
    QQuickItem* search = shown("search");
    press(search);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasActiveFocus(); }, 5000));
    sorvanel_fire::testing::press_key(display, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->property("text").toString() == "q"; }, 5000));
    EXPECT_EQ(shown("search-placeholder"), nullptr);
    // 30 px above the bottom edge, to the right of the sidebar. The point must stay clear of any
    // control, or the press would do more than take the focus away.
    const QPoint below = window->mapToGlobal(QPoint(700, window->height() - 30));
    sorvanel_fire::testing::click_at(display, below.x(), below.y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->hasActiveFocus(); }, 5000));
    // The text must still be "q" after this key. Nothing is expected to change, so a fixed wait
    // stands in for a condition.
    sorvanel_fire::testing::press_key(display, XK_w);
    QTest::qWait(150);
    EXPECT_EQ(search->property("text").toString(), "q");
    // Empties the field through its property, since the keyboard no longer reaches it.
    search->setProperty("text", "");

    // Escape closes the filter menu opened by a click.
    QQuickItem* filters = shown("filters");
    press(filters);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters->property("open").toBool(); }, 5000));
    if (std::string(p.key) == "destinations") {
      // Its "All" and "New" are the menu's first row.
      EXPECT_NE(window->findChildren<QQuickItem*>("only-new").size(), 0);
      grab(window, "destinations_filter_menu_only_new_light");
      sorvanel_fire::appearance::force(1);
      grab(window, "destinations_filter_menu_only_new_dark");
      sorvanel_fire::appearance::force(0);
    }
    sorvanel_fire::testing::press_key(display, XK_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !filters->property("open").toBool(); }, 5000));
  }

  // The settings page, scrolled, is found scrolled on the next visit.
  state.setPage("settings");
  executor.run_until_idle();
  QQuickItem* settings = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (settings = shown("settings")) != nullptr; }, 5000));
  QTest::qWait(200);
  // The furthest the page can scroll: content 800 px high in a view of 700 px can move by 100. It
  // must be more than 40, or the position set below would lie outside the range.
  const qreal most = settings->property("contentHeight").toReal() - settings->height();
  ASSERT_GT(most, 40);
  settings->setProperty("contentY", 40);
  state.setPage("apps");
  executor.run_until_idle();
  QTest::qWait(100);
  state.setPage("settings");
  executor.run_until_idle();
  // The item is looked up again in each poll, because the new visit may have built another one,
  // and its position may be restored only after it appears.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (settings = shown("settings")) != nullptr && settings->property("contentY").toReal() == 40; },
      5000));

  // A fold lays the columns out for the wider page.
  state.setPage("apps");
  executor.run_until_idle();
  QTest::qWait(200);
  // The pointer stays valid through the visit to destinations below, because a page's model is
  // made once and kept by the state object.
  QObject* apps = state.page_model();
  const QVariant shown_columns = apps->property("columns");
  main.state().root_view().toggleFold();
  executor.advance(std::chrono::milliseconds(400));
  QTest::qWait(100);
  const QVariant folded_columns = apps->property("columns");
  EXPECT_NE(folded_columns, shown_columns);
  state.setPage("destinations");
  executor.run_until_idle();
  state.setPage("apps");
  executor.run_until_idle();
  QTest::qWait(200);
  // A new visit with the sidebar still folded must arrive at the same columns as the fold did on
  // the open page.
  EXPECT_EQ(apps->property("columns"), folded_columns);
  grab(window, "apps_folded_light");
  main.state().root_view().toggleFold();
  executor.advance(std::chrono::milliseconds(400));
  executor.run_until_idle();
}

// Pulled down past its top by a real drag, a page stretches by at most
// 36 px and springs back when let go.
TEST_F(MainWindowTest, APagePulledPastItsTopStretchesAtMostThirtySixPixels) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  main.state().setPage("settings");
  executor.run_until_idle();
  QQuickItem* content = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (content = find_item(window->contentItem(), "page-content", true)) != nullptr; },
                              5000));
  QTest::qWait(200);
  auto top = [&] { return content->mapToScene(QPointF(0, 0)).y(); };
  // The resting position is taken before the button goes down; every stretch below is measured
  // from it, in scene coordinates.
  const qreal rest = top();
  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  const QPoint from = window->mapToGlobal(QPoint(700, 300));
  sorvanel_fire::testing::move_pointer(display, from.x(), from.y());
  sorvanel_fire::testing::press_button(display);
  qreal most = 0;
  // Twenty steps of 15 px pull by 300 px, far beyond the 36 px limit. The short wait lets the
  // window handle each move, and most keeps the largest stretch seen on the way.
  for (int step = 1; step <= 20; ++step) {
    sorvanel_fire::testing::move_pointer(display, from.x(), from.y() + step * 15);
    QTest::qWait(20);
    most = std::max(most, top() - rest);
  }
  // The last moves may arrive late, so the stretch is waited for. This is an EXPECT and not an
  // ASSERT, so the test goes on to release the button even if it fails.
  EXPECT_TRUE(QTest::qWaitFor([&] { return top() - rest > 20; }, 2000)) << top() - rest;
  most = std::max(most, top() - rest);
  grab(window, "settings_stretched_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "settings_stretched_dark");
  sorvanel_fire::testing::release_button(display);
  EXPECT_GT(most, 20);
  // Half a pixel above the limit, for positions that fall between whole pixels.
  EXPECT_LE(most, 36.5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(top() - rest) < 0.5; }, 5000)) << top() - rest;
}

TEST_F(MainWindowTest, ATrackpadSwipeSlidesThePreviousPageBackIn) {
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  QQuickWindow* window = main.window();
  // Exposed is enough here: the scroll events are sent straight to the window and do not depend on
  // the focus.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  StateObject& state = main.state();
  RootObject& root = state.root_view();
  state.setPage("apps");
  QTest::qWait(50);
  const QPointF over(600, 400);

  // A mouse wheel never moves pages.
  const auto before = root.swipe().phase;
  // Two notches sideways: 240 angle units at the usual 120 a notch, with no pixel delta and no
  // phase.
  QWheelEvent wheel(over, window->mapToGlobal(over), QPoint(), QPoint(240, 0), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window, &wheel);
  EXPECT_EQ(root.swipe().phase, before);

  scroll(window, over, {0, 0}, Qt::ScrollBegin);
  executor.advance(std::chrono::milliseconds(10));
  // Far more sideways than up or down, and enough to turn the gesture into a swipe that is being
  // tracked.
  scroll(window, over, {30, 2}, Qt::ScrollUpdate);
  ASSERT_EQ(root.swipe().phase, views::root::SwipePhase::Tracking);
  executor.advance(std::chrono::milliseconds(10));
  // 40 % of 900 px is 360, while the two updates add up to 384, so the progress stands 24 px
  // behind the fingers' travel.
  scroll(window, over, {354, 0}, Qt::ScrollUpdate);  // to 40 % of the 900 px card
  EXPECT_TRUE(root.swiping());
  EXPECT_NEAR(root.swipe_progress(), 0.4, 1e-3);
  grab(window, "root_swipe_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "root_swipe_dark");

  // The fingers lift without an end event: the watchdog settles the swipe
  // and the page changes once the settle has run.
  executor.advance(std::chrono::milliseconds(230));
  EXPECT_EQ(root.swipe().phase, views::root::SwipePhase::Tracking);
  executor.advance(std::chrono::milliseconds(90));
  EXPECT_EQ(root.swipe().phase, views::root::SwipePhase::Settling);
  // The page stays the same while the swipe settles; it changes only at the end, with the phase
  // Finished.
  EXPECT_EQ(state.page(), "apps");
  executor.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(root.swipe().phase, views::root::SwipePhase::Finished);
  EXPECT_EQ(state.page(), "overview");
  EXPECT_FALSE(root.swiping());
  EXPECT_TRUE(state.canGoForward());
  executor.run_until_idle();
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
  // std::get throws if the event is of another kind, which fails the test too. The page "firewall"
  // is recorded as RulesDefaults.
  EXPECT_EQ(std::get<sorvanel_analytics::event::View>(events[0]).view, sorvanel_analytics::Page::RulesDefaults);
}

TEST_F(MainWindowTest, APageGetsItsKindsModelMadeOnceWhenFirstShown) {
  // Declared before the window, so the folder and the page file in it are removed only after the
  // window is gone.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile page(folder.filePath("ModelPage.qml"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("import QtQuick\nItem { objectName: \"modelPage\"; property QtObject pageModel }\n");
  page.close();
  executor::ManualExecutor executor;
  MainWindow main(database(), true, executor);
  // The registry is shared by the whole process, so the entry for Apps is kept here and put back
  // at the end. The factory set below refers to the local made and must not stay registered after
  // this test.
  const QUrl source = PageRegistry::source(state::Page::Kind::Apps);
  const PageRegistry::ModelFactory factory = PageRegistry::model(state::Page::Kind::Apps);
  int made = 0;
  PageRegistry::set(state::Page::Kind::Apps, QUrl::fromLocalFile(page.fileName()), [&](StateObject&) {
    ++made;
    auto* model = new QObject;
    model->setObjectName("appsModel");
    return model;
  });
  // Null until the page's item exists and has been given its model, which makes it fit for
  // polling.
  auto shown = [&]() -> QObject* {
    QObject* item = main.window()->findChild<QObject*>("modelPage");
    return item == nullptr ? nullptr : item->property("pageModel").value<QObject*>();
  };
  EXPECT_EQ(made, 0);  // not before its page is shown
  main.state().setPage("apps");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != nullptr; }, 5000));
  EXPECT_EQ(shown()->objectName(), "appsModel");
  // The factory returns an object without a parent; the state object becomes its parent and so
  // deletes it.
  EXPECT_EQ(shown()->parent(), &main.state());
  main.state().setPage("destinations");
  main.state().setPage("apps");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != nullptr; }, 5000));
  // Leaving the page and coming back must find the first model again, not call the factory a
  // second time.
  EXPECT_EQ(made, 1);
  PageRegistry::set(state::Page::Kind::Apps, source, factory);
}

TEST(DevIcon, OnlyACopyOutsideABundleShowsItAndOnlyFromTheUiThread) {
  // The window icon belongs to the whole application, so it is cleared first, and again at the end
  // for the tests that follow.
  QGuiApplication::setWindowIcon(QIcon());
  main::set_dev_icon(true);
  EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
  // join waits until the call has ended, so the check below cannot run too early and pass by
  // chance.
  std::thread([] { main::set_dev_icon(false); }).join();
  EXPECT_TRUE(QGuiApplication::windowIcon().isNull());

  main::set_dev_icon(false);
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(256, 256)});
  const QImage image = icon.pixmap(256, 256).toImage();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // the tile's rounded corner
  EXPECT_EQ(image.pixelColor(128, 164), QColor(Qt::white));  // the dot
  QGuiApplication::setWindowIcon(QIcon());
}

}  // namespace
}  // namespace Sorvanel
