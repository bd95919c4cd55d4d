// The program's own picture: a warm tile with the shield.
import QtQuick

Rectangle {
    property real size: 128
    width: size
    height: size
    radius: size * 0.225
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.hsla(0.07, 0.95, 0.6, 1) }
        GradientStop { position: 1; color: Qt.hsla(0.02, 0.85, 0.45, 1) }
    }
    Glyph {
        anchors.centerIn: parent
        width: parent.size * 0.62
        height: width
        name: "shield"
        variant: 1
        color: "white"
    }
}
