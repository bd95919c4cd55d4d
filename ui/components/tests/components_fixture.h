// A QML engine that builds a test's component text with the shared
// components imported.
#pragma once

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

namespace Sorvanel::components::testing {

class ComponentsTest : public ::testing::Test {
 protected:
  ComponentsTest() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

  // Builds the QML text; fails the test when it does not build.
  std::unique_ptr<QObject> make(const QByteArray& qml) {
    QQmlComponent component(&engine_);
    component.setData("import QtQuick\nimport Sorvanel.Components\n" + qml, QUrl("qrc:/test.qml"));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
  }

  QQmlEngine engine_;
};

}  // namespace Sorvanel::components::testing
