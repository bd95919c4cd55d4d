// The shared QML components on a private X server: long lists build only the
// rows in view, scroll areas keep their place and stretch at most 36 px, app
// icons show their pictures or fall back, symbols paint where they should.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "fire/tests/gui_wait.h"
#include "ui/components/own_icon.h"
#include "ui/components/quick/mirror_chart_item.h"
#include "ui/components/quick/symbol_item.h"
#include "ui/components/tests/components_fixture.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel::components {
namespace {

int count_named(QQuickItem* root, const QString& name) {
  int n = root->objectName() == name ? 1 : 0;
  for (QQuickItem* child : root->childItems()) n += count_named(child, name);
  return n;
}

// How many pixels of two pictures of one size differ by more than one level
// in a colour, and the largest difference.
std::pair<int, int> differing_pixels(const QImage& one, const QImage& other) {
  int differing = 0;
  int worst = 0;
  for (int y = 0; y < one.height(); ++y) {
    for (int x = 0; x < one.width(); ++x) {
      const QRgb a = one.pixel(x, y);
      const QRgb b = other.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (d > 1) ++differing;
      worst = std::max(worst, d);
    }
  }
  return {differing, worst};
}

// The window's picture as it is drawn, then again with its `whole` property
// true: the same things drawn in parts and drawn over the whole of each.
std::pair<QImage, QImage> in_parts_and_whole(QQuickWindow* window) {
  const QImage parts = window->grabWindow().convertToFormat(QImage::Format_RGB32);
  window->setProperty("whole", true);
  const QImage whole = window->grabWindow().convertToFormat(QImage::Format_RGB32);
  return {parts, whole};
}

using testing::ComponentsTest;

TEST_F(ComponentsTest, LongListBuildsOnlyTheRowsInView) {
  auto window = make(R"(
Window {
    width: 400; height: 480; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: 5000
        cacheBuffer: 48
        delegate: TableRow { objectName: "row"; width: 400; required property int index }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  auto* list = quick->contentItem()->childItems().front();
  // 480 px show 10 rows of 48 px; the cache adds one on either side.
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return count_named(list, "row") > 0; }));
  EXPECT_LE(count_named(list, "row"), 12);
  EXPECT_GE(count_named(list, "row"), 10);

  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 2500), Q_ARG(int, 0));  // ListView.Beginning
  QTest::qWait(50);
  EXPECT_LE(count_named(list, "row"), 13);
  EXPECT_NEAR(list->property("contentY").toDouble(), 2500 * 48, 1);
  bool has_2500 = false;
  for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems()) {
    has_2500 = has_2500 || (item->objectName() == "row" && item->property("index").toInt() == 2500);
  }
  EXPECT_TRUE(has_2500);
}

// The rows' view of a long list in a page scrolled to a place between two
// pixels sits on whole pixels: a change of the page's height draws one frame,
// with no second one for a view that put itself on the next pixel.
TEST_F(ComponentsTest, LazyRowsInAPageBetweenPixelsDrawAChangeInOneFrame) {
  auto window = make(R"(
Window {
    width: 400; height: 480; visible: true
    Flickable {
        id: page
        objectName: "page"
        width: 400; height: 480
        contentHeight: column.height
        Column {
            id: column
            width: 400
            Item { width: 400; height: 40.5 }
            LazyRows {
                objectName: "rows"
                width: 400
                height: implicitHeight
                flickable: page
                model: 300
                delegate: Item { width: 400; height: 53; required property int index }
            }
        }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  QQuickItem* page = quick->contentItem()->childItems().front();
  auto* rows = page->findChild<QQuickItem*>("rows");
  ASSERT_NE(rows, nullptr);
  std::atomic<int> frames{0};
  QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [&] { ++frames; }, Qt::DirectConnection);
  const auto quiet = [&] {
    int seen = frames.load();
    for (int still = 0; still < 6;) {
      QTest::qWait(50);
      still = frames.load() == seen ? still + 1 : 0;
      seen = frames.load();
    }
  };

  for (const double at : {1000.25, 2000.5, 3000.75}) {
    SCOPED_TRACE(at);
    page->setProperty("contentY", at);
    quiet();
    auto* view = qobject_cast<QQuickItem*>(rows->property("view").value<QObject*>());
    ASSERT_NE(view, nullptr);
    const double top = view->property("contentY").toDouble();
    EXPECT_EQ(top, std::floor(top));
    EXPECT_EQ(view->y(), std::floor(view->y()));

    const int before = frames.load();
    page->setHeight(page->height() == 480 ? 400 : 480);
    quiet();
    EXPECT_EQ(frames.load() - before, 1);
    EXPECT_EQ(view->property("contentY").toDouble(), top);
  }
}

TEST_F(ComponentsTest, ScrollAreaKeepsItsPlaceAndStretchesAtMost36) {
  auto window = make(R"(
Window {
    width: 300; height: 200; visible: true
    property alias handle: keeper
    property bool shown: true
    ScrollHandle { id: keeper }
    Loader {
        objectName: "loader"
        anchors.fill: parent
        active: shown
        sourceComponent: VerticalScroll {
            handle: keeper
            Rectangle { width: 300; height: 2000; color: "steelblue" }
        }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  auto* handle = window->property("handle").value<QObject*>();
  auto area = [&] {
    return qvariant_cast<QQuickItem*>(quick->contentItem()->childItems().front()->property("item"));
  };
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return area() != nullptr; }));
  area()->setProperty("contentY", 640);
  EXPECT_DOUBLE_EQ(handle->property("offset").toDouble(), 640);
  EXPECT_DOUBLE_EQ(handle->property("maximum").toDouble(), 1800);

  // Built again with the same handle, the area starts where it was.
  window->setProperty("shown", false);
  window->setProperty("shown", true);
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return area() != nullptr; }));
  EXPECT_DOUBLE_EQ(area()->property("contentY").toDouble(), 640);

  // Dragged far past the top, the content moves down 36 px at most.
  area()->setProperty("contentY", 0);
  QTest::qWait(20);
  const QPoint start(150, 20);
  QTest::mousePress(quick, Qt::LeftButton, {}, start);
  for (int y = 20; y <= 190; y += 10) QTest::mouseMove(quick, QPoint(150, y), 5);
  QQuickItem* content = area()->property("contentItem").value<QQuickItem*>()->childItems().front();
  const QPointF shown = content->mapToItem(area(), QPointF(0, 0));
  EXPECT_GT(shown.y(), 0);
  EXPECT_LE(shown.y(), 36.01);
  QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(150, 190));
}

// A click at the end of a scrolled area draws no frames after it (Qt would
// settle the area for 700 ms onto the place it already holds, a frame each
// tick), at its top or in its middle neither; the spring back from a pull
// past the end still plays.
TEST_F(ComponentsTest, ClickOnAScrollAreaAtRestDrawsNoFrames) {
  auto window = make(R"(
Window {
    id: window
    width: 300; height: 200; visible: true
    // A click adds 500 px of content, as "Show 50 more" does.
    property bool grows: false
    VerticalScroll {
        objectName: "area"
        Rectangle {
            width: 300; height: 2000; color: "steelblue"
            TapHandler { onTapped: if (window.grows) parent.height += 500 }
        }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  auto* area = window->findChild<QQuickItem*>("area");
  ASSERT_NE(area, nullptr);
  int frames = 0;
  QObject::connect(
      quick, &QQuickWindow::frameSwapped, quick, [&] { ++frames; }, Qt::DirectConnection);
  // Frames drawn in the next 500 ms, once the ones already asked for are done.
  auto frames_after = [&] {
    QTest::qWait(100);
    const int before = frames;
    QTest::qWait(500);
    return frames - before;
  };
  struct Case {
    const char* what;
    double start;
    bool grows;
  };
  for (const Case& c : {Case{"at the end", 1800, false}, Case{"at the end, the click adding content", 1800, true},
                        Case{"in the middle", 640, false}, Case{"at the top", 0, false}}) {
    SCOPED_TRACE(c.what);
    window->setProperty("grows", c.grows);
    area->setProperty("contentY", c.start);
    ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return frames_after() == 0; }));
    QTest::mouseClick(quick, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(frames_after(), 0);
    EXPECT_DOUBLE_EQ(area->property("contentY").toDouble(), c.start);
  }

  // Pulled up past the end and let go, the content springs back.
  window->setProperty("grows", false);
  area->setProperty("contentY", 2300);
  QTest::mousePress(quick, Qt::LeftButton, {}, QPoint(150, 190));
  for (int y = 180; y >= 20; y -= 10) QTest::mouseMove(quick, QPoint(150, y), 5);
  ASSERT_GT(area->property("verticalOvershoot").toDouble(), 0);
  const int before = frames;
  QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(150, 20));
  EXPECT_TRUE(sorvanel_fire::testing::wait_until([&] { return area->property("verticalOvershoot").toDouble() == 0; }));
  EXPECT_GT(frames - before, 1);
  EXPECT_DOUBLE_EQ(area->property("contentY").toDouble(), 2300);
}

TEST_F(ComponentsTest, AppIconsByKindOfPicture) {
  const QByteArray png = own_icon(false);
  ASSERT_TRUE(png.startsWith("\x89PNG"));
  EXPECT_NE(own_icon(true), png);
  engine_.rootContext()->setContextProperty("png", png);
  auto root = make(R"(
Row {
    AppIcon { objectName: "bundled"; kind: AppIcon.InBundle; picture: png; side: 40 }
    AppIcon { objectName: "outside"; kind: AppIcon.OutsideBundle; picture: png; side: 40 }
    AppIcon { objectName: "broken"; kind: AppIcon.OutsideBundle; picture: "GIF89a but not really"; name: "ßig"; side: 40 }
    AppIcon { objectName: "system"; kind: AppIcon.NoIcon; appleSystem: true; side: 40 }
    AppIcon { objectName: "empty"; kind: AppIcon.NoIcon; side: 40 }
})");
  ASSERT_NE(root, nullptr);
  // The look an icon shows; a look made by a loader is the loader's item.
  auto visible_child = [&](const char* name) {
    QQuickItem* icon = root->findChild<QQuickItem*>(name);
    for (QQuickItem* child : icon->childItems()) {
      if (!child->isVisible()) continue;
      if (child->inherits("QQuickLoader")) return child->property("item").value<QQuickItem*>();
      return child;
    }
    return static_cast<QQuickItem*>(nullptr);
  };
  auto text_of = [](QQuickItem* tile) {
    for (QQuickItem* child : tile->childItems()) {
      if (child->property("text").isValid()) return child->property("text").toString();
    }
    return QString();
  };
  // The in-bundle picture takes the 40 x 40 slot and overhangs it by 4 px.
  QQuickItem* bundled = root->findChild<QQuickItem*>("bundled");
  EXPECT_EQ(bundled->width(), 40);
  EXPECT_EQ(bundled->height(), 40);
  QQuickItem* picture = visible_child("bundled");
  EXPECT_EQ(picture->metaObject()->className(), std::string("Sorvanel::components::PictureItem"));
  EXPECT_EQ(picture->x(), -4);
  EXPECT_EQ(picture->width(), 48);

  EXPECT_TRUE(visible_child("outside")->property("showsPicture").toBool());
  // Bytes that are no picture fall back to the monogram.
  QQuickItem* broken = visible_child("broken");
  EXPECT_FALSE(broken->property("showsPicture").toBool());
  EXPECT_EQ(text_of(broken->childItems().back()), "SS");
  EXPECT_TRUE(QString::fromLatin1(visible_child("system")->metaObject()->className()).startsWith("AppleLogoIcon"));
  EXPECT_EQ(text_of(visible_child("empty")), "?");
}

// Every shadow painted over only its parts looks as the shader run over the
// whole item does: a window of shadows (drop and inset, sharp and blurred,
// spread, moved, round and square, large and small) is drawn once with the
// shadow items and once with the shader over each whole item, on a
// backdrop that shows any pixel either draws. Each kind of shadow has a
// shader of its own, and large blurred ones are drawn from a picture of
// their amounts stretched along their edges (along one axis or both).
TEST_F(ComponentsTest, ShadowsPaintedOverTheirPartsLookAsOverTheWholeItem) {
  auto window = make(R"(
Window {
    id: root
    width: 640; height: 720; visible: true; color: "#d8dee6"
    property bool whole: false
    component WholeShadow: ShaderEffect {
        property color color
        property real radius
        property real offsetX
        property real offsetY
        property real blur
        property real spread
        // A number: the shader takes a float, and a bool would reach it as
        // the float whose bits are 1.
        property real inset
        readonly property real reach: inset ? 0 : 1.5 * blur + spread + Math.max(Math.abs(offsetX), Math.abs(offsetY)) + 1
        x: -reach; y: -reach
        width: parent.width + 2 * reach; height: parent.height + 2 * reach
        z: inset ? 0 : -1
        readonly property size size: Qt.size(width, height)
        readonly property rect box: Qt.rect(reach, reach, parent.width, parent.height)
        readonly property point offset: Qt.point(offsetX, offsetY)
        readonly property real sigma: blur / 2
        fragmentShader: "qrc:/qt/qml/Sorvanel/Components/shaders/shadow.frag.qsb"
    }
    readonly property var cases: [
        { x: 30, y: 30, w: 260, h: 150, radius: 12, color: Qt.rgba(0, 0, 0, 0.45), offsetX: 0, offsetY: 8, blur: 28, spread: 0, inset: false },
        { x: 340, y: 30, w: 260, h: 150, radius: 12, color: Qt.rgba(0, 0, 0, 0.6), offsetX: 0, offsetY: 1, blur: 3, spread: 0, inset: false },
        { x: 340, y: 30, w: 260, h: 150, radius: 12, color: Qt.rgba(0, 0, 0, 0.5), offsetX: 0, offsetY: 0, blur: 0, spread: 1, inset: false },
        { x: 30, y: 220, w: 160, h: 80, radius: 11, color: Qt.rgba(1, 0.2, 0.1, 0.9), offsetX: 0, offsetY: 1, blur: 0, spread: 0, inset: true },
        { x: 220, y: 220, w: 160, h: 80, radius: 6, color: Qt.rgba(0.1, 0.2, 1, 0.8), offsetX: -3, offsetY: 2, blur: 0, spread: 4, inset: true },
        { x: 410, y: 220, w: 160, h: 80, radius: 0, color: Qt.rgba(0, 0.6, 0.2, 0.7), offsetX: 2, offsetY: 2, blur: 6, spread: 0, inset: true },
        { x: 40, y: 340, w: 18, h: 18, radius: 5, color: Qt.rgba(0, 0, 0, 0.9), offsetX: 0, offsetY: 1, blur: 3, spread: 0.5, inset: false },
        { x: 100, y: 330, w: 200, h: 40, radius: 20, color: Qt.rgba(0, 0, 0, 0.9), offsetX: 0, offsetY: 2, blur: 8, spread: -2, inset: false },
        // Large enough along both axes for their middles to be stretched.
        { x: 60, y: 420, w: 300, h: 260, radius: 12, color: Qt.rgba(0, 0, 0, 0.8), offsetX: 0, offsetY: 8, blur: 28, spread: 0, inset: false },
        { x: 420, y: 430, w: 190, h: 120, radius: 12, color: Qt.rgba(0, 0, 0, 0.9), offsetX: 0, offsetY: 0.5, blur: 1.5, spread: 0, inset: false },
        { x: 420, y: 580, w: 190, h: 120, radius: 10, color: Qt.rgba(0.8, 0.1, 0.4, 0.9), offsetX: 1, offsetY: 3, blur: 10, spread: 2, inset: true }
    ]
    Repeater {
        model: root.cases
        Item {
            required property var modelData
            x: modelData.x; y: modelData.y; width: modelData.w; height: modelData.h
            Shadow {
                visible: !root.whole
                color: modelData.color; radius: modelData.radius; offsetX: modelData.offsetX
                offsetY: modelData.offsetY; blur: modelData.blur; spread: modelData.spread; inset: modelData.inset
            }
            WholeShadow {
                visible: root.whole
                color: modelData.color; radius: modelData.radius; offsetX: modelData.offsetX
                offsetY: modelData.offsetY; blur: modelData.blur; spread: modelData.spread; inset: modelData.inset
            }
        }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  const auto [parts, whole] = in_parts_and_whole(quick);
  ASSERT_EQ(parts.size(), whole.size());
  // The shadows show: the backdrop is darkened under the first one's drop.
  EXPECT_LT(qGreen(whole.pixel(160, 200)), qGreen(whole.pixel(630, 395)) - 10);
  const auto [differing, worst] = differing_pixels(parts, whole);
  EXPECT_EQ(differing, 0) << "largest difference " << worst;
}

// A panel box shades only the bands along its edges and fills its inside
// plainly; it looks as a Box, the rounded-box shader run over the whole
// box, does: flat and gradient fills (stops inside the bands and inside the
// middle), borders, a radius per corner, a translucent fill, and a box too
// small for bands.
TEST_F(ComponentsTest, PanelBoxesLookAsBoxes) {
  auto window = make(R"(
Window {
    id: root
    width: 640; height: 420; visible: true; color: "#d8dee6"
    property bool whole: false
    readonly property var cases: [
        { x: 10, y: 10, w: 300, h: 180, top: "#f4f6f9", bottom: "#f4f6f9", topStop: 0, bottomStop: 1, radii: [12, 12, 12, 12], border: "transparent", borderWidth: 0 },
        { x: 330, y: 10, w: 300, h: 180, top: "#ffffff", bottom: "#4070c0", topStop: 0, bottomStop: 0.6, radii: [12, 12, 12, 12], border: "transparent", borderWidth: 0 },
        { x: 10, y: 210, w: 200, h: 120, top: "#ffffff", bottom: "#203040", topStop: 0.02, bottomStop: 0.97, radii: [11, 11, 0, 0], border: "#80ff0000", borderWidth: 2 },
        { x: 230, y: 210, w: 200, h: 120, top: "#60000000", bottom: "#60000000", topStop: 0, bottomStop: 1, radii: [0, 20, 4, 9], border: "#102030", borderWidth: 1 },
        { x: 450, y: 210, w: 180, h: 200, top: "#c0e0ff", bottom: "#ff8040", topStop: 0.3, bottomStop: 0.5, radii: [8, 8, 8, 8], border: "transparent", borderWidth: 0 },
        { x: 10, y: 350, w: 120, h: 34, top: "#ffffff", bottom: "#ffffff", topStop: 0, bottomStop: 1, radii: [17, 17, 17, 17], border: "#9099a0", borderWidth: 1 }
    ]
    Repeater {
        model: root.cases
        Item {
            required property var modelData
            x: modelData.x; y: modelData.y; width: modelData.w; height: modelData.h
            PanelBox {
                visible: !root.whole
                anchors.fill: parent
                topColor: modelData.top; bottomColor: modelData.bottom
                topStop: modelData.topStop; bottomStop: modelData.bottomStop
                topLeftRadius: modelData.radii[0]; topRightRadius: modelData.radii[1]
                bottomRightRadius: modelData.radii[2]; bottomLeftRadius: modelData.radii[3]
                borderColor: modelData.border; borderWidth: modelData.borderWidth
            }
            Box {
                visible: root.whole
                anchors.fill: parent
                topColor: modelData.top; bottomColor: modelData.bottom
                topStop: modelData.topStop; bottomStop: modelData.bottomStop
                topLeftRadius: modelData.radii[0]; topRightRadius: modelData.radii[1]
                bottomRightRadius: modelData.radii[2]; bottomLeftRadius: modelData.radii[3]
                borderColor: modelData.border; borderWidth: modelData.borderWidth
            }
        }
    }
})");
  ASSERT_NE(window, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick, 20000));
  const auto [panels, whole] = in_parts_and_whole(quick);
  ASSERT_EQ(panels.size(), whole.size());
  // The boxes show: the gradient darkens towards the second box's bottom.
  EXPECT_LT(qRed(whole.pixel(480, 180)), qRed(whole.pixel(480, 15)) - 100);
  const auto [differing, worst] = differing_pixels(panels, whole);
  EXPECT_EQ(differing, 0) << "largest difference " << worst;
}

// A list row hands its chart the row's values again each time the row's
// data is read, mostly unchanged: the chart is painted again, and a frame
// drawn for it, only when a value changes.
TEST(MirrorChartPainting, OnlyAChangedValuePaintsTheChartAgain) {
  MirrorChartItem chart;
  QSignalSpy changed(&chart, &MirrorChartItem::changed);
  chart.set_download({1, 2, 3});
  chart.set_upload({4, 5, 6});
  chart.set_max(10);
  ASSERT_EQ(changed.count(), 3);
  chart.set_download({1, 2, 3});
  chart.set_upload({4, 5, 6});
  chart.set_max(10);
  EXPECT_EQ(changed.count(), 3);
  chart.set_download({1, 2, 4});
  EXPECT_EQ(changed.count(), 4);
  chart.set_upload({4, 5});
  EXPECT_EQ(changed.count(), 5);
}

TEST(SymbolPainting, WideCanvasDrawsAtTheLeftAndTheWarningHasHoles) {
  QImage image(96, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paint_symbol(painter, QPointF(0, 0), 24, 13, 0, Qt::black);
  }
  auto alpha = [&](double ux, double uy) { return qAlpha(image.pixel(static_cast<int>(ux * 24), static_cast<int>(uy * 24))); };
  EXPECT_GT(alpha(0.3, 0.8), 200);   // inside the triangle
  EXPECT_LT(alpha(0.5, 0.5), 40);    // the bar of the exclamation mark is a hole
  EXPECT_LT(alpha(0.5, 0.76), 40);   // and so is its dot
  EXPECT_EQ(qAlpha(image.pixel(60, 12)), 0);  // nothing right of the square
}

}  // namespace
}  // namespace Sorvanel::components
