// The plain button: 26 px high, medium 13 px text, its fill swapped while
// hovered and pressed.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: button
    required property Palette colours
    property alias text: label.text
    property string preview: ""
    readonly property bool hovered: (mouse.containsMouse && enabled) || preview === "hover"
    readonly property bool down: mouse.pressed || preview === "pressed"
    signal clicked()

    implicitWidth: label.implicitWidth + 2 * 12
    implicitHeight: 26
    radius: 7
    color: colours.buttonFills[down ? 2 : hovered ? 1 : 0]
    border.width: 1
    border.color: colours.control_border
    opacity: enabled ? 1 : 0.4

    Text {
        id: label
        anchors.centerIn: parent
        wrapMode: Text.NoWrap
        color: button.colours.text
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
