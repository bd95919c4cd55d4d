import QtQuick
import Sorvanel.Components

Column {
    Item {
        width: 138
        height: 138
        anchors.horizontalCenter: parent.horizontalCenter
        CheckMark {
            id: mark
            objectName: "finale-mark"
            property real x_: 0
            anchors.centerIn: parent
            side: (0.4 + 0.6 * x_) * 120
            glyphSize: 0.6 * side
            opacity: Math.min(x_, 1)
            color: Dark.green
            Shadow { color: Qt.rgba(Dark.green.r, Dark.green.g, Dark.green.b, 0.35); radius: mark.radius; blur: 48 }
            // 650 ms, e(t) = 1 + 2.7 (t - 1)^3 + 1.7 (t - 1)^2: it overshoots and settles at 1.
            NumberAnimation on x_ {
                from: 0; to: 1; duration: 650
                easing.type: Easing.OutBack; easing.overshoot: 1.7
            }
        }
    }
    Rise { name: "finale"; index: 2; anchors.horizontalCenter: parent.horizontalCenter; Heading { topPadding: 20; text: "You’re all set" } }
    Rise {
        name: "finale"; index: 3
        anchors.horizontalCenter: parent.horizontalCenter
        BodyText { topPadding: 8; text: "Sorvanel is protecting your Mac." }
    }
}
