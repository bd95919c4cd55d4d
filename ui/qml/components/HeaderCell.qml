// A plain column header; its width is the column's.
import QtQuick
import Sorvanel.Components

Item {
    id: cell

    required property QtObject colours
    property string label
    property bool rightAligned: false

    implicitHeight: text.implicitHeight

    Text {
        id: text
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        horizontalAlignment: cell.rightAligned ? Text.AlignRight : Text.AlignLeft
        elide: Text.ElideRight
        text: cell.label
        color: cell.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
        font.weight: Font.Medium
    }
}
