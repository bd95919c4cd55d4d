// An interactive capsule 30 px high in the muted text colour; the text turns
// primary and the background tinted while hovered, stronger while pressed.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Capsule {
    id: chip
    required property Palette colours
    property string preview: ""   // "hover" or "pressed": a state drawn without a pointer
    readonly property bool hovered: (mouse.containsMouse && enabled) || preview === "hover"
    readonly property bool down: mouse.pressed || preview === "pressed"
    signal clicked()

    implicitHeight: 30
    color: down ? colours.pressed : hovered ? colours.hover : "transparent"
    textColor: hovered ? colours.text : colours.text_muted

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.clicked()
    }
}
