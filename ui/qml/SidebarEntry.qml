// One entry of the sidebar: the page's icon and label; the current page's
// entry in the selected look, the others tinted while hovered or pressed.
// A click opens the page, also when it is the current one (which reloads it).
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: entry
    required property Palette colours
    required property QtObject view
    required property var entryData
    property bool active: false
    signal clicked()

    objectName: entryData.id
    width: parent ? parent.width : 188
    height: 42
    readonly property var look: view.entryLook(colours.dark, active, mouse.containsMouse, mouse.pressed)

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: entry.look.background
        border.width: 1
        border.color: entry.look.border
        Shadows { layers: entry.look.shadow; radius: 8 }
    }
    Row {
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Loader {
            width: 28
            height: 28
            sourceComponent: entry.entryData.tile < 0 ? ownIcon : tile
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: entry.entryData.label
            color: entry.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
    Component {
        id: ownIcon
        OwnAppIcon { side: 28; dark: entry.colours.dark }
    }
    Component {
        id: tile
        PageTile { page: entry.entryData.tile; side: 28 }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.clicked()
    }
}
