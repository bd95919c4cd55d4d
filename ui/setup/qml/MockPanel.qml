// The dark panel every mock dialog starts from.
import QtQuick
import Sorvanel.Components

Rectangle {
    property real scale_: 1
    width: 172 * scale_
    height: 108 * scale_
    radius: 9 * scale_
    color: Dark.panel
    border.width: 1
    border.color: Dark.panelBorder
    Shadow { color: Qt.rgba(0, 0, 0, 0.1); radius: parent.radius; offsetY: 4; blur: 6; spread: -1 }
    Shadow { color: Qt.rgba(0, 0, 0, 0.1); radius: parent.radius; offsetY: 2; blur: 4; spread: -2 }
}
