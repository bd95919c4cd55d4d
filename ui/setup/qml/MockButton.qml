// A button of a mock dialog, with an optional pulsing ring around it.
import QtQuick
import Sorvanel.Components

Item {
    id: wrapper
    property string label
    property real s: 1
    property bool primary: false
    property bool pulse: false
    objectName: pulse ? label + "-ring-" + s : ""
    implicitWidth: box.width + 6
    implicitHeight: box.height + 6

    Rectangle {
        id: box
        x: 3
        y: 3
        width: text.implicitWidth + 16 * wrapper.s
        height: text.implicitHeight + 4 * wrapper.s
        radius: 5 * wrapper.s
        color: wrapper.primary ? Dark.blue : Dark.quiet
        Text {
            id: text
            anchors.centerIn: parent
            text: wrapper.label
            font.family: Dark.font
            font.pixelSize: 10 * wrapper.s
            font.weight: Font.Medium
            lineHeight: 14 * wrapper.s
            lineHeightMode: Text.FixedHeight
            color: "white"
        }
    }
    Rectangle {
        id: ring
        objectName: "ring"
        // Progress through one 1.5 s breath, between 0.25 and 0.75.
        property real phase: 0
        visible: wrapper.pulse
        opacity: Widgets.pulsating(0.25, 0.5, phase)
        anchors.fill: parent
        radius: 5 * wrapper.s + 3
        color: "transparent"
        border.width: 2
        border.color: Dark.ring
        NumberAnimation on phase {
            running: wrapper.pulse
            loops: Animation.Infinite
            from: 0
            to: 1
            duration: 1500
        }
    }
}
