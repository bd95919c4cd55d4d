// A card-like selectable box: raised, raised with a coloured border, or flat.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: segment
    required property Palette colours
    property string look: "raised"   // "raised", "marked" or "flat"
    property color markColor: "transparent"
    property string preview: ""
    readonly property bool hovered: (mouse.containsMouse && enabled) || preview === "hover"
    readonly property bool down: mouse.pressed || preview === "pressed"
    default property alias content: box.data
    signal clicked()

    Rectangle {
        id: box
        anchors.fill: parent
        radius: 12
        border.width: 1.5
        border.color: segment.look === "marked" ? segment.markColor
                    : segment.look === "flat" ? segment.colours.border : "transparent"
        readonly property color rest: segment.look === "flat" ? "transparent" : segment.colours.card
        readonly property color over: segment.look === "flat" ? segment.colours.card : segment.colours.control_hover
        color: segment.down ? segment.colours.control_pressed : segment.hovered ? over : rest
        Shadows {
            layers: segment.look === "flat" ? [] : segment.colours.surfaceShadow
            radius: box.radius
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: segment.clicked()
    }
}
