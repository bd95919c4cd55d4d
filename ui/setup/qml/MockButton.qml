// A button of a mock dialog, with an optional pulsing ring around it.
import QtQuick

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
        visible: wrapper.pulse
        anchors.fill: parent
        radius: 5 * wrapper.s + 3
        color: "transparent"
        border.width: 2
        border.color: Dark.ring
        SequentialAnimation on opacity {
            running: wrapper.pulse
            loops: Animation.Infinite
            NumberAnimation { from: 0.25; to: 0.75; duration: 750; easing.type: Easing.InOutSine }
            NumberAnimation { from: 0.75; to: 0.25; duration: 750; easing.type: Easing.InOutSine }
        }
    }
}
