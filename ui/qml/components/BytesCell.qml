// A byte count: the number, in the primary colour when the list is sorted by
// this column, and its unit, always muted, in a 22 px box.
import QtQuick
import Sorvanel.Components

Item {
    id: cell

    required property QtObject colours
    property double bytes: 0
    property bool sorted: false
    readonly property var parts: Widgets.bytes(bytes)

    implicitWidth: 80
    implicitHeight: 48

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0.25 * Theme.rem

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: cell.parts.number
            color: cell.sorted ? cell.colours.text : cell.colours.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 0.875 * Theme.rem
            font.weight: Font.Medium
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            text: cell.parts.unit
            color: cell.colours.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 0.75 * Theme.rem
        }
    }
}
