// The switch of the mock settings rows, blue when on.
import QtQuick

Rectangle {
    id: track
    property bool on: false
    property real s: 1
    width: 26 * s
    height: 15 * s
    radius: height / 2
    color: on ? Dark.blue : Qt.rgba(0, 0, 0, 0.16)
    Behavior on color { ColorAnimation { duration: 150 } }
    Rectangle {
        width: parent.height - 2 * track.s
        height: width
        radius: width / 2
        y: track.s
        x: track.on ? track.width - width - track.s : track.s
        color: "white"
        Behavior on x { NumberAnimation { duration: 150 } }
    }
}
