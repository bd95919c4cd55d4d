// A symbol on a square tinted with its own colour.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: badge

    property int kind: 0
    property int variant: 0
    property color colour: "black"
    property real side: 28

    width: side
    height: side
    radius: Widgets.tileRadius(side)
    color: Widgets.badgeColour(colour)

    VectorSymbol {
        anchors.centerIn: parent
        width: 0.58 * badge.side
        height: width
        kind: badge.kind
        variant: badge.variant
        color: badge.colour
    }
}
