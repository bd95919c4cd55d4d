// The placeholder tile of a system program that has no picture: a neutral
// symbol on a light tile.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: tile

    property real side: 28

    width: side
    height: side
    radius: Widgets.tileRadius(side)
    color: Qt.hsla(0, 0, 0.97, 1)

    IconShadow { radius: tile.radius }

    VectorSymbol {
        anchors.centerIn: parent
        width: 0.58 * tile.side
        height: width
        kind: 7
        color: Qt.hsla(0, 0, 0.10, 1)
    }
}
