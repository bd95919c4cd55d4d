// The controls' gallery pages on a private X server: screenshots of both
// palettes with pixel probes against the theme, the spring switch and the
// filter panel's drop-in on the test's clock, the sticky header as the page
// scrolls, and real pointer input sent through the X test extension.
// Screenshots go to the folder in SORVANEL_SCREENSHOTS, or else into the
// test's home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "fire/tests/xvfb.h"
#include "ui/components/controls_qml.h"
#include "ui/components/quick/palette.h"
#include "ui/components/tint.h"
#include "ui/theme/theme.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel::components {
namespace {

using theme::Theme;

// Real pointer input, through the X test extension of the test's server.
class XInput {
 public:
  XInput() : display_(qEnvironmentVariable("DISPLAY").toStdString()) {}
  void move(QPoint global) const { sorvanel_fire::testing::move_pointer(display_, global.x(), global.y()); }
  void click(QPoint global) const { sorvanel_fire::testing::click_at(display_, global.x(), global.y()); }

 private:
  std::string display_;
};

// Runs the event loop until `done` holds or five seconds have passed.
bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

QColor colour(const theme::Hsla& c) { return to_qcolor(c); }

// `top` laid over the opaque `below`.
QColor over(QColor top, QColor below) {
  const float a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                          top.blueF() * a + below.blueF() * (1 - a));
}

// The item called `name` under `root` in the visual tree (items a repeater
// makes have no object parent to be found by).
QQuickItem* find(QQuickItem* root, std::string_view name) {
  if (root->objectName().toStdString() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find(child, name)) return found;
  }
  return nullptr;
}

// Every visible item called `name` under `root`.
void find_visible(QQuickItem* root, std::string_view name, std::vector<QQuickItem*>& out) {
  if (!root->isVisible()) return;
  if (root->objectName().toStdString() == name) out.push_back(root);
  for (QQuickItem* child : root->childItems()) find_visible(child, name, out);
}

int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class Gallery {
 public:
  // The page in the light or the dark palette, handed in as the main window
  // hands its palette to its pages.
  Gallery(const QString& page, QVariantMap properties, bool dark = false) {
    palette_.set_dark(dark);
    properties.insert("colours", QVariant::fromValue(&palette_));
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath("qrc:/qt/qml");
    view_->setInitialProperties(properties);
    view_->setSource(QUrl::fromLocalFile(QStringLiteral(SORVANEL_GALLERY_PAGES "/") + page + ".qml"));
    for (const QQmlError& e : view_->errors()) ADD_FAILURE() << e.toString().toStdString();
    view_->setPosition(0, 0);
    view_->show();
    exposed_ = view_->rootObject() != nullptr && wait_until([&] { return view_->isExposed(); });
  }

  bool ok() const { return exposed_; }
  QQuickItem* root() const { return view_->rootObject(); }
  QQuickView* view() const { return view_.get(); }
  const Palette& palette() const { return palette_; }

  QQuickItem* item(const char* name) const {
    QQuickItem* found = find(root(), name);
    if (found == nullptr) throw std::runtime_error(std::string("no item ") + name);
    return found;
  }
  // A point of `name` in window coordinates.
  QPoint at(const char* name, double x, double y) const {
    return item(name)->mapToScene(QPointF(x, y)).toPoint();
  }
  QPoint centre(const char* name) const {
    QQuickItem* i = item(name);
    return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
  }

  QImage shot(const QString& name) const {
    // Two frames, so that what changed last is on screen.
    for (int i = 0; i < 2; ++i) {
      bool swapped = false;
      auto connection = QObject::connect(view_.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
      view_->update();
      wait_until([&] { return swapped; });
      QObject::disconnect(connection);
    }
    QImage image = view_->grabWindow();
    const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
    return image;
  }

 private:
  Palette palette_;  // outlives the view that binds to it
  std::unique_ptr<QQuickView> view_;
  bool exposed_ = false;
};

struct Look {
  const char* name;
  bool dark;
  Theme theme;
};
const Look kLooks[] = {{"light", false, Theme::light()}, {"dark", true, Theme::dark_palette()}};

TEST(ControlsGallery, ButtonsInTheirStates) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    Gallery g("ControlsButtons", {}, look.dark);
    ASSERT_TRUE(g.ok());
    const QImage image = g.shot(QString("controls_buttons_") + look.name);
    const Theme& t = look.theme;
    const QColor background = colour(t.background);
    const button::Fills fills = button::fills(t);
    struct Probe {
      const char* item;
      double x, y;
      QColor want;
    };
    const Probe probes[] = {
        {"button-rest", 4, 13, over(colour(fills[0]), background)},
        {"button-hover", 4, 13, over(colour(fills[1]), background)},
        {"button-pressed", 4, 13, over(colour(fills[2]), background)},
        // Disabled: the rest fill at 40 % over the page.
        {"button-disabled", 4, 13, over(QColor::fromRgbF(0, 0, 0, 0), background)},
        {"chip-hover", 6, 15, over(colour(t.hover), background)},
        {"chip-pressed", 6, 15, over(colour(t.pressed), background)},
        {"filter-button-active", 8, 17, over(colour(t.control_pressed), background)},
        {"filter-button-hover", 8, 17, over(colour(t.control_hover), background)},
        {"switch-on", 6, 11, colour(t.dark ? theme::Hsla{0.58f, 0.70f, 0.62f, 1} : theme::Hsla{0.58f, 0.70f, 0.52f, 1})},
        {"switch-off", 30, 11, over(colour(t.pressed), background)},
        {"segment-flat-pressed", 20, 28, over(colour(t.control_pressed), background)},
    };
    EXPECT_LE(distance(image.pixelColor(3, 3), background), 2);
    for (const Probe& p : probes) {
      SCOPED_TRACE(p.item);
      const QPoint point = g.at(p.item, p.x, p.y);
      if (std::string_view(p.item) == "button-disabled") {
        // 40 % of the rest look: closer to the page than the rest button is.
        const QColor rest = image.pixelColor(g.at("button-rest", 4, 13));
        EXPECT_LE(distance(image.pixelColor(point), background), distance(rest, background));
        continue;
      }
      EXPECT_LE(distance(image.pixelColor(point), p.want), 3)
          << "got " << image.pixelColor(point).name().toStdString() << " want " << p.want.name().toStdString();
    }
    // Three labels of any length share the pill's width equally.
    const double share = (300 - 4 - 2 * 2) / 3.0;
    for (const char* segment : {"pill-segment-0", "pill-segment-1", "pill-segment-2"}) {
      EXPECT_NEAR(g.item(segment)->width(), share, 1e-9) << segment;
    }
    // One label fills the pill.
    EXPECT_EQ(find(g.item("pill-one"), "pill-segment-0")->width(), 96);
    // A selection that matches no tab leaves every tab a plain chip.
    QQuickItem* none = g.item("tabs-none");
    EXPECT_LE(distance(image.pixelColor(none->mapToScene(QPointF(5, 15)).toPoint()), background), 2);
    // The radio that is not chosen ignores its colour.
    EXPECT_LE(distance(image.pixelColor(g.centre("radio-off")), background), 2);
    // The selected tab is outlined; the hovered one is only tinted.
    QQuickItem* tabs = g.item("tabs");
    const QPoint selected = tabs->mapToScene(QPointF(5, 15)).toPoint();
    EXPECT_LE(distance(image.pixelColor(selected), over(colour(t.outline), background)), 3);
  }
}

TEST(ControlsGallery, PanelsInBothPalettes) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    Gallery g("ControlsPanels", {}, look.dark);
    ASSERT_TRUE(g.ok());
    QObject* drop = g.item("filter-panel")->property("dropIn").value<QObject*>();
    ASSERT_TRUE(wait_until([&] { return !drop->property("running").toBool(); }));
    const QImage image = g.shot(QString("controls_panels_") + look.name);
    const Theme& t = look.theme;
    const QColor background = colour(t.background);
    const QColor surface = over(colour(t.surface), background);
    EXPECT_LE(distance(image.pixelColor(g.at("tooltip-short", 4, 4)), surface), 3);
    // The surface's content is cut 1 px inside its rim.
    EXPECT_EQ(find(g.item("surface"), "surface-content")->property("radius").toDouble(), 15);
    EXPECT_LE(distance(image.pixelColor(g.at("filter-panel-box", 30, 3)), surface), 3);
    // The callout's notch is a triangle in the bubble's colour, pointing down.
    EXPECT_LE(distance(image.pixelColor(g.at("callout-centre", 0, g.item("callout-centre")->height() - 4)), surface),
              3);

    // The info badge's ring is the badge colour at 60 % of its alpha.
    EXPECT_NEAR(g.palette().at(QColor::fromRgbF(0.2f, 0.4f, 0.9f, 0.5f), 0.6).alphaF(), 0.3, 0.005);

    // A long text wraps inside 280 px plus padding and border; an empty one
    // still has its padding around an empty line.
    QQuickItem* wide = g.item("tooltip-long");
    EXPECT_EQ(wide->width(), 280 + 16 + 2);
    EXPECT_GT(wide->height(), 2 * 14.0);
    QQuickItem* empty = g.item("tooltip-empty");
    EXPECT_EQ(empty->width(), 18);
    EXPECT_GT(empty->height(), 10.0);

    // "Clear filters" is dimmed while no filter is on.
    EXPECT_EQ(find(g.item("filter-panel-none"), "clear-filters")->opacity(), 0.4);
    EXPECT_EQ(find(g.item("filter-panel"), "clear-filters")->opacity(), 1.0);
  }
}

// The switch's springs and the panel's drop-in, moved by the test's clock.
TEST(ControlsGallery, SwitchAndDropInOnATestClock) {
  Gallery g("ControlsButtons", {});
  ASSERT_TRUE(g.ok());
  QQuickItem* toggle = g.item("switch-live");
  QQuickItem* knob = find(toggle, "switch-knob");
  QQuickItem* fill = find(toggle, "switch-color");
  toggle->setProperty("animate", false);
  auto* knob_spring = qobject_cast<SpringValue*>(toggle->property("knobSpring").value<QObject*>());
  auto* fill_spring = qobject_cast<SpringValue*>(toggle->property("fillSpring").value<QObject*>());
  ASSERT_NE(knob_spring, nullptr);
  ASSERT_NE(fill_spring, nullptr);
  const auto frame = [&] {
    knob_spring->advance(1.0 / 60);
    fill_spring->advance(1.0 / 60);
  };
  EXPECT_EQ(knob->x(), 2);
  EXPECT_EQ(fill->opacity(), 0);

  g.root()->setProperty("switchOn", true);
  EXPECT_EQ(knob->x(), 2);  // nothing moves until the clock does
  for (int i = 0; i < 4; ++i) frame();
  const double mid = knob->x();
  EXPECT_GT(mid, 4);
  EXPECT_LT(mid, 17);
  EXPECT_GT(fill->opacity(), 0.1);

  // Back off before it settles: it goes on from where it is.
  g.root()->setProperty("switchOn", false);
  frame();
  EXPECT_NEAR(knob->x(), mid, 2.5);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_EQ(knob->x(), 2);
  EXPECT_TRUE(knob_spring->at_rest());

  g.root()->setProperty("switchOn", true);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_EQ(knob->x(), 18);
  EXPECT_EQ(fill->opacity(), 1);

  // The small switch measures 30.4 x 17.6 with a 14.4 px knob 1.6 px down.
  QQuickItem* small = g.item("switch-small");
  EXPECT_NEAR(small->width(), 30.4, 1e-9);
  EXPECT_NEAR(small->height(), 17.6, 1e-9);
  QQuickItem* small_knob = find(small, "switch-knob");
  EXPECT_NEAR(small_knob->width(), 14.4, 1e-9);
  EXPECT_NEAR(small_knob->y(), 1.6, 1e-9);

  Gallery panels("ControlsPanels", {});
  ASSERT_TRUE(panels.ok());
  QQuickItem* panel = panels.item("filter-panel");
  QQuickItem* box = panels.item("filter-panel-box");
  panel->setProperty("animate", false);
  auto* drop = qobject_cast<DropInMotion*>(panel->property("dropIn").value<QObject*>());
  ASSERT_NE(drop, nullptr);
  drop->restart();
  EXPECT_EQ(box->opacity(), 0);
  EXPECT_EQ(box->y(), -8);
  struct Step {
    double advance_ms;
    double opacity;
  };
  const Step steps[] = {{30, 1 - std::pow(0.8, 5)}, {45, 1 - std::pow(0.5, 5)}, {75, 1}, {100, 1}};
  for (const Step& s : steps) {
    drop->advance(s.advance_ms);
    EXPECT_NEAR(box->opacity(), s.opacity, 1e-6) << drop->elapsed();
    EXPECT_NEAR(box->y(), -8 * (1 - s.opacity), 1e-6) << drop->elapsed();
  }
  EXPECT_FALSE(drop->running());
  EXPECT_NEAR(drop->shadow_alpha(), 0.14, 1e-9);
}

// The header at scroll 0, 48 and 200 with the sidebar shown and folded.
TEST(ControlsGallery, StickyHeaderAsThePageScrolls) {
  struct Case {
    double fold;
    double scroll;
    double c;
    double title_size;   // of the title the bar shows
    double large_opacity;
    double compact_opacity;
    double background_alpha;
  };
  const Case cases[] = {
      {0, 0, 0, 24, 1, 0, 0},       {0, 48, 48, 15, 1, 0, 0.96},  {0, 200, 112, 15, 1, 0, 0.96},
      {1, 0, 0, 24, 1, 0, 0},       {1, 48, 48, 24, 0.4, 0, 0.96}, {1, 200, 112, 15, 0, 1, 0.96},
  };
  for (const Case& c : cases) {
    const QString name = QString("controls_sticky_%1_%2").arg(c.fold > 0 ? "folded" : "shown").arg(c.scroll);
    SCOPED_TRACE(name.toStdString());
    Gallery g("ControlsStickyPage", {{"fold", c.fold}});
    ASSERT_TRUE(g.ok());
    g.root()->setProperty("scroll", c.scroll);
    g.shot(name);
    QObject* header = g.item("sticky-page")->property("header").value<QObject*>();
    const QVariantMap v = header->property("values").toMap();
    EXPECT_EQ(v["c"].toDouble(), c.c);
    EXPECT_NEAR(v["backgroundAlpha"].toDouble(), c.background_alpha, 1e-9);
    EXPECT_EQ(header->property("space").toDouble(), 100 + 16 * c.fold);
    if (c.fold == 0) {
      QQuickItem* bar = g.item("header-bar");
      std::vector<QQuickItem*> titles;
      find_visible(bar, "page-title", titles);
      ASSERT_EQ(titles.size(), 1u);
      QQuickItem* title = titles.front();
      EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), c.title_size);
    } else {
      EXPECT_NEAR(g.item("large-title")->opacity(), c.large_opacity, 1e-9);
      EXPECT_NEAR(g.item("compact-title")->opacity(), c.compact_opacity, 1e-9);
      EXPECT_EQ(g.item("large-title")->isVisible(), c.large_opacity > 0);
    }
  }

  // With the sidebar shown, scrolling beyond the first 48 px redraws nothing.
  Gallery g("ControlsStickyPage", {});
  ASSERT_TRUE(g.ok());
  QObject* header = g.item("sticky-page")->property("header").value<QObject*>();
  g.root()->setProperty("scroll", 0.4);
  const int at_top = header->property("redraws").toInt();
  EXPECT_EQ(header->property("values").toMap()["c"].toDouble(), 0);
  g.root()->setProperty("scroll", 48);
  const int at_48 = header->property("redraws").toInt();
  EXPECT_EQ(at_48, at_top + 1);
  for (double s : {60.0, 100.0, 200.0, 300.0}) g.root()->setProperty("scroll", s);
  EXPECT_EQ(header->property("redraws").toInt(), at_48);
}

TEST(ControlsGallery, ListPage) {
  Gallery g("ControlsListPage", {});
  ASSERT_TRUE(g.ok());
  QQuickItem* list = g.item("list-page");
  QQuickItem* more = g.item("show-more");
  EXPECT_EQ(list->property("hidden").toInt(), 87);
  EXPECT_TRUE(more->isVisible());
  EXPECT_EQ(more->property("text").toString(), "Show 50 more");
  g.root()->setProperty("matching", 50);
  EXPECT_FALSE(more->isVisible());
  g.root()->setProperty("matching", -1);
  EXPECT_FALSE(more->isVisible());
  g.root()->setProperty("matching", 137);

  // Both filters on: the button shows 2.
  QQuickItem* count = find(g.item("filters"), "filter-count");
  EXPECT_TRUE(count->isVisible());
  EXPECT_EQ(count->property("text").toString(), "2");

  g.root()->setProperty("dimmed", true);
  EXPECT_EQ(g.item("list-column")->opacity(), 0.3);
  EXPECT_EQ(g.item("header-bar")->opacity(), 1);
  g.shot("controls_list_page_dimmed");
  g.root()->setProperty("dimmed", false);

  // Scrolling with the filter menu open closes it, once.
  g.root()->setProperty("filtersOpen", true);
  QObject* flick = g.item("destinations");
  flick->setProperty("contentY", 10);
  EXPECT_FALSE(g.root()->property("filtersOpen").toBool());
  EXPECT_EQ(g.root()->property("closes").toInt(), 1);
  flick->setProperty("contentY", 20);
  EXPECT_EQ(g.root()->property("closes").toInt(), 1);
  flick->setProperty("contentY", 0);

  // Search text is trimmed and lower-cased.
  g.item("search")->setProperty("text", "  Apple.COM ");
  EXPECT_EQ(list->property("query").toString(), "apple.com");
}

// A list page made at once, as the window makes a page it switches to,
// draws its final look in the frame that first shows it: the rows of the
// margin come with the shown ones, and neither the closed filter menu nor a
// hidden hover callout (as a chart keeps one) asks for frames after it.
// The menu's panel is made when the menu opens, and drops in then.
TEST(ListPageFrames, APageMadeAtOnceIsDrawnInOneFrameAndItsMenuDropsInWhenOpened) {
  QQmlEngine engine;
  engine.addImportPath("qrc:/qt/qml");
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components
Window {
    id: window
    width: 900; height: 700; visible: true
    property bool shown: false
    property bool menuOpen: false
    Palette { id: tones }
    Loader {
        objectName: "page"
        anchors.fill: parent
        active: window.shown
        sourceComponent: Item {
            Item {
                visible: false
                Callout { colours: tones; lines: ["10:42", "1.2 MB"] }
            }
            ListPage {
                id: list
                anchors.fill: parent
                colours: tones
                pageId: "rows"
                title: "Rows"
                filters: [{ label: "One", on: false }, { label: "Two", on: true }]
                filtersOpen: window.menuOpen
                matching: 400
                limit: 400
                rows: LazyRows {
                    id: rows
                    width: parent.width
                    height: implicitHeight
                    flickable: list.flickable
                    model: 400
                    delegate: Rectangle {
                        objectName: "row"
                        required property int index
                        width: rows.width
                        height: 53
                        color: index % 2 ? "steelblue" : "tan"
                        Text { text: "Row " + parent.index; anchors.centerIn: parent }
                    }
                }
            }
        }
    }
})",
                    QUrl("qrc:/list_page_frames.qml"));
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isExposed(); }));
  int frames = 0;
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);
  // Frames drawn until none has come for 300 ms.
  auto frames_until_quiet = [&] {
    const int start = frames;
    int seen = frames;
    QElapsedTimer quiet;
    quiet.start();
    wait_until([&] {
      if (frames != seen) {
        seen = frames;
        quiet.restart();
      }
      return quiet.elapsed() >= 300;
    });
    return frames - start;
  };
  frames_until_quiet();

  // The frame that shows the page, and none after it.
  const int before = frames;
  window->setProperty("shown", true);
  ASSERT_TRUE(wait_until([&] { return frames > before; }));
  EXPECT_EQ(frames_until_quiet(), 0);
  QQuickItem* page = find(window->contentItem(), "page");
  ASSERT_NE(page, nullptr);
  std::vector<QQuickItem*> rows;
  find_visible(page, "row", rows);
  EXPECT_GT(rows.size(), 8u);
  EXPECT_LT(rows.size(), 40u);
  EXPECT_EQ(find(window->contentItem(), "filter-panel"), nullptr);

  // Opened, the menu makes its panel, which drops in; closed, it is gone.
  window->setProperty("menuOpen", true);
  QQuickItem* panel = nullptr;
  ASSERT_TRUE(wait_until([&] { return (panel = find(window->contentItem(), "filter-panel")) != nullptr; }));
  QObject* drop = panel->property("dropIn").value<QObject*>();
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(drop->property("running").toBool());
  EXPECT_GT(frames_until_quiet(), 1);
  EXPECT_FALSE(drop->property("running").toBool());
  window->setProperty("menuOpen", false);
  EXPECT_TRUE(wait_until([&] { return find(window->contentItem(), "filter-panel") == nullptr; }));
}

// Real clicks: a button, the switch row, and the search field's focus.
TEST(ControlsGallery, RealPointerInput) {
  const XInput input;
  Gallery g("ControlsButtons", {});
  ASSERT_TRUE(g.ok());
  g.view()->requestActivate();
  const auto click = [&](QPoint scene) {
    input.click(g.view()->mapToGlobal(scene));
  };

  const QPoint button = g.centre("button-live");
  input.move(g.view()->mapToGlobal(button));
  EXPECT_TRUE(wait_until([&] { return g.item("button-live")->property("hovered").toBool(); }));
  click(button);
  EXPECT_TRUE(wait_until([&] { return g.root()->property("clicks").toInt() == 1; }));

  QQuickItem* knob = find(g.item("switch-live"), "switch-knob");
  click(g.centre("switch-row"));
  EXPECT_TRUE(wait_until([&] { return g.root()->property("switchOn").toBool(); }));
  EXPECT_TRUE(wait_until([&] { return knob->x() == 18; }));
  click(g.centre("switch-row"));
  EXPECT_TRUE(wait_until([&] { return knob->x() == 2; }));
  EXPECT_FALSE(g.root()->property("switchOn").toBool());

  // The second filter row switches its filter; with none on, "Clear
  // filters" takes no clicks.
  Gallery panels("ControlsPanels", {});
  ASSERT_TRUE(panels.ok());
  panels.view()->requestActivate();
  const auto click_panels = [&](QPoint scene) {
    input.click(panels.view()->mapToGlobal(scene));
  };
  const auto option_on = [&](int i) {
    return panels.root()->property("options").toList()[i].toMap()["on"].toBool();
  };
  // Resting on the info badge shows its tooltip box with the badge's text.
  auto* tip = panels.item("info-badge")->findChild<QObject*>("info-tooltip");
  ASSERT_NE(tip, nullptr);
  tip->setProperty("delay", 0);
  input.move(panels.view()->mapToGlobal(panels.centre("info-badge")));
  EXPECT_TRUE(wait_until([&] { return tip->property("visible").toBool(); }));
  auto* tip_box = tip->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(tip_box, nullptr);
  EXPECT_EQ(tip_box->property("text").toString(), "About this");
  input.move(panels.view()->mapToGlobal(QPoint(700, 600)));
  EXPECT_TRUE(wait_until([&] { return !tip->property("visible").toBool(); }));

  const QPointer<QQuickItem> second_knob = find(panels.item("filter-option-1"), "switch-knob");
  ASSERT_FALSE(option_on(1));
  click_panels(panels.centre("filter-option-1"));
  EXPECT_TRUE(wait_until([&] { return option_on(1); }));
  // The same switch slides over; its row stays.
  ASSERT_FALSE(second_knob.isNull());
  EXPECT_LT(second_knob->x(), 18);
  EXPECT_TRUE(wait_until([&] { return second_knob->x() == 18; }));
  QQuickItem* none_clear = find(panels.item("filter-panel-none"), "clear-filters");
  click_panels(none_clear->mapToScene(QPointF(20, none_clear->height() / 2)).toPoint());
  QQuickItem* clear = find(panels.item("filter-panel"), "clear-filters");
  click_panels(clear->mapToScene(QPointF(20, clear->height() / 2)).toPoint());
  EXPECT_TRUE(wait_until([&] { return !option_on(0) && !option_on(1); }));
  EXPECT_EQ(panels.root()->property("clears").toInt(), 1);

  Gallery page("ControlsListPage", {});
  ASSERT_TRUE(page.ok());
  page.view()->requestActivate();
  ASSERT_TRUE(wait_until([&] { return page.view()->isActive(); }));
  QQuickItem* search = page.item("search");
  const auto click_page = [&](QPoint scene) {
    input.click(page.view()->mapToGlobal(scene));
  };
  click_page(page.centre("search"));
  EXPECT_TRUE(wait_until([&] { return search->hasActiveFocus(); }));
  click_page(page.centre("search"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(search->hasActiveFocus());
  // Beside the field, on the rows: editing ends.
  click_page(page.at("list-column", 200, 200));
  EXPECT_TRUE(wait_until([&] { return !search->hasActiveFocus(); }));
}

}  // namespace
}  // namespace Sorvanel::components
