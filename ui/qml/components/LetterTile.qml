// A monogram tile: the text on a square tinted with its own colour.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: tile

    property string text
    property color colour: "black"
    property real side: 28

    width: side
    height: side
    radius: Widgets.tileRadius(side)
    color: Widgets.badgeColour(colour)

    Text {
        anchors.centerIn: parent
        text: tile.text
        color: tile.colour
        font.family: Theme.fontFamily
        font.pixelSize: 0.45 * tile.side
        font.weight: Font.Bold
    }
}
