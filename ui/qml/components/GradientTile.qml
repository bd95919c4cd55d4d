// A page tile: a white symbol on a vertical gradient with a faint white edge.
import QtQuick
import Sorvanel.Components

Box {
    id: tile

    property int kind: 0
    property real side: 28

    width: side
    height: side
    radius: Widgets.tileRadius(side)
    borderColor: Qt.hsla(0, 0, 1, 0.18)
    borderWidth: 1

    VectorSymbol {
        anchors.centerIn: parent
        width: 0.58 * tile.side
        height: width
        kind: tile.kind
        variant: 1
        color: "white"
    }
}
