// The "New" mark of rows first seen within a day.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: badge

    required property QtObject colours

    width: label.implicitWidth + 2 * 0.375 * Theme.rem
    height: label.implicitHeight
    radius: 4
    color: Widgets.badgeColour(colours.badgeAccent)

    Text {
        id: label
        anchors.centerIn: parent
        text: "New"
        color: badge.colours.badgeAccent
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
        font.weight: Font.Medium
    }
}
