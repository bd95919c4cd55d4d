// The shadow of icon tiles under its parent: a hairline ring, then a soft
// drop beneath.
import QtQuick
import Sorvanel.Components

Item {
    property real radius: 0

    anchors.fill: parent
    z: -1

    Shadow { color: Qt.rgba(0, 0, 0, 0.05); radius: parent.radius; spread: 0.5 }
    Shadow { color: Qt.rgba(0, 0, 0, 0.14); radius: parent.radius; offsetY: 1; blur: 3 }
}
