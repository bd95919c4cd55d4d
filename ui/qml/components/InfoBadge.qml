// A small round "i" that shows its tooltip text while the pointer rests on it.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: badge
    required property Palette colours
    property string tooltip
    property color color: colours.text_muted
    readonly property bool hovered: mouse.containsMouse

    implicitWidth: 14
    implicitHeight: 14

    Rectangle {
        anchors.fill: parent
        radius: Theme.fullyRounded
        color: "transparent"
        border.width: 1
        border.color: badge.colours.at(badge.color, 0.6)
    }
    Text {
        anchors.centerIn: parent
        text: "i"
        color: badge.color
        font.family: Theme.fontFamily
        font.pixelSize: 9
        font.weight: Font.Bold
    }
    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true }
    Tooltip { objectName: "info-tooltip"; colours: badge.colours; target: badge; text: badge.tooltip }
}
