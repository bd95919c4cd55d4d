// A menu pill: symbol and label at the left, a chevron at the right; a
// click reports where it was, in the window, to open the menu there.
import QtQuick
import Sorvanel.Components

Box {
    id: button

    required property var colours
    property string symbol
    property string label
    signal clickedAt(real x, real y)

    height: 28
    radius: Theme.fullyRounded
    color: area.pressed ? colours[16] : area.containsMouse ? colours[15] : colours[14]

    Row {
        x: 12
        width: parent.width - 24 - chevron.width - 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        clip: true
        Symbol {
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            color: button.colours[13]
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: button.colours[12]
        }
    }
    Symbol {
        id: chevron
        x: parent.width - 12 - width
        width: 10
        height: 10
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron"
        color: button.colours[13]
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: mouse => {
            const p = mapToItem(null, mouse.x, mouse.y)
            button.clickedAt(p.x, p.y)
        }
    }
}
