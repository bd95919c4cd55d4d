// The line between two rows of a detail card: 1 px in the divider colour,
// 0.5 rem in from each side, 2 px clear above and below.
import QtQuick
import Sorvanel.Components

Item {
    required property bool dark
    height: 5
    Rectangle {
        x: 0.5 * Theme.rem
        y: 2
        width: parent.width - Theme.rem
        height: 1
        color: parent.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.06)
    }
}
