// Rows in motion on a manual clock: the animation runs only as the test
// moves the time, with no window whose render loop would drive it.
#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "ui/components/tests/components_fixture.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace Sorvanel::components {
namespace {

// Animation time that moves only when the test says so.
class ManualClock : public QAnimationDriver {
 public:
  qint64 elapsed() const override { return now_; }
  // Animations that were just started join the timer through the event
  // loop, so it runs first.
  void step(qint64 ms) {
    QCoreApplication::processEvents();
    now_ += ms;
    advance();
  }

 private:
  qint64 now_ = 0;
};

using testing::ComponentsTest;

TEST_F(ComponentsTest, RowMotionOnAManualClock) {
  ManualClock clock;
  clock.install();
  auto root = make(R"(
Item {
    property alias record: record
    RowMotionRecord { id: record }
    RowMotion { objectName: "moved"; record: record; key: 5; width: 300; height: 48; Item { objectName: "content" } }
    RowMotion { objectName: "new"; record: record; key: 4096; width: 300; height: 48 }
    RowMotion { objectName: "still"; record: record; key: 6; width: 300; height: 48 }
})");
  ASSERT_NE(root, nullptr);
  auto* record = root->property("record").value<QObject*>();
  auto holder = [&](const char* name) {
    return root->findChild<QQuickItem*>(name)->childItems().front();
  };
  auto update = [&](auto fill) {
    QMetaObject::invokeMethod(record, "begin");
    fill();
    clock.step(0);
  };
  update([&] {
    QMetaObject::invokeMethod(record, "moved", Q_ARG(double, 5), Q_ARG(qreal, -2));
    QMetaObject::invokeMethod(record, "appeared", Q_ARG(double, 4096));
  });
  // A row moved two places up starts 106 px above its place; a new row is
  // transparent; a row the record does not name stays as it is.
  EXPECT_NEAR(holder("moved")->y(), -106, 0.01);
  EXPECT_NEAR(holder("new")->opacity(), 0, 0.01);
  EXPECT_NEAR(holder("still")->y(), 0, 0.01);
  EXPECT_NEAR(holder("still")->opacity(), 1, 0.01);

  clock.step(110);  // halfway: eased to 31/32
  EXPECT_NEAR(holder("moved")->y(), -106.0 / 32, 0.5);
  EXPECT_NEAR(holder("new")->opacity(), 31.0 / 32, 0.02);
  // A row takes its final look, and its animation ends, from the moment
  // the rest of the 220 ms would move it by less than half a pixel or
  // half a colour level: the slide of two rows after about 145 ms, the
  // fade after about 157 ms.
  clock.step(30);  // 140 ms
  EXPECT_LT(holder("moved")->y(), -0.5);
  clock.step(10);  // 150 ms
  EXPECT_EQ(holder("moved")->y(), 0);
  EXPECT_EQ(root->findChild<QQuickItem*>("moved")->property("progress").toDouble(), 1);
  EXPECT_LT(holder("new")->opacity(), 1);
  EXPECT_GT(holder("new")->opacity(), 1 - 1.0 / 255);
  clock.step(10);  // 160 ms
  EXPECT_EQ(holder("new")->opacity(), 1);
  EXPECT_EQ(root->findChild<QQuickItem*>("new")->property("progress").toDouble(), 1);
  clock.step(76);
  EXPECT_EQ(holder("moved")->y(), 0);
  EXPECT_EQ(holder("new")->opacity(), 1);

  // The next update starts both rows again, and names key 0 as well: its
  // animation is not the one key 4096 had in the update before, which a
  // number made of key + generation x 4096 (8192 for both) would make it.
  QVariantMap first;
  QMetaObject::invokeMethod(record, "entry", Q_RETURN_ARG(QVariantMap, first), Q_ARG(double, 4096));
  update([&] {
    QMetaObject::invokeMethod(record, "appeared", Q_ARG(double, 4096));
    QMetaObject::invokeMethod(record, "appeared", Q_ARG(double, 0));
    QMetaObject::invokeMethod(record, "moved", Q_ARG(double, 5), Q_ARG(qreal, 3));
  });
  EXPECT_NEAR(holder("new")->opacity(), 0, 0.01);
  EXPECT_NEAR(holder("moved")->y(), 159, 0.01);
  QVariantMap second;
  QMetaObject::invokeMethod(record, "entry", Q_RETURN_ARG(QVariantMap, second), Q_ARG(double, 0));
  EXPECT_EQ(record->property("generation").toDouble(), 2);
  EXPECT_NE(first.value("id"), second.value("id"));
  clock.uninstall();
}

// A settled record names no row: a row made afterwards (a page shown again)
// stands in its place, while a row that was playing the motion plays on.
TEST_F(ComponentsTest, RowsMadeAfterTheRecordSettledStandInPlace) {
  ManualClock clock;
  clock.install();
  auto root = make(R"(
Item {
    id: root
    property alias record: record
    RowMotionRecord { id: record }
    Component { id: rowComponent; RowMotion { record: root.record; width: 300; height: 48; Item {} } }
    function row(key) {
        const made = rowComponent.createObject(root)
        made.key = key
        return made.children[0]
    }
})");
  ASSERT_NE(root, nullptr);
  auto* record = root->property("record").value<QObject*>();
  auto row = [&](double key) {
    QVariant holder;
    QMetaObject::invokeMethod(root.get(), "row", Q_RETURN_ARG(QVariant, holder), Q_ARG(QVariant, key));
    return holder.value<QQuickItem*>();
  };
  QMetaObject::invokeMethod(record, "begin");
  QMetaObject::invokeMethod(record, "moved", Q_ARG(double, 5), Q_ARG(qreal, -2));
  QQuickItem* playing = row(5);
  clock.step(0);
  EXPECT_NEAR(playing->y(), -106, 0.01);

  QMetaObject::invokeMethod(record, "settle");
  EXPECT_EQ(record->property("generation").toDouble(), 1);
  QQuickItem* later = row(5);
  clock.step(110);
  EXPECT_NEAR(later->y(), 0, 0.01);
  EXPECT_NEAR(later->opacity(), 1, 0.01);
  EXPECT_NEAR(playing->y(), -106.0 / 32, 0.5);
  clock.step(126);
  EXPECT_NEAR(playing->y(), 0, 0.01);
  clock.uninstall();
}

}  // namespace
}  // namespace Sorvanel::components
