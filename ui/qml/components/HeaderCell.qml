// A plain column header. A cell with `cellWidth` below 0 fills the row's
// remaining width.
import QtQuick
import QtQuick.Layouts

Item {
    id: cell

    required property QtObject colours
    property string label
    property real cellWidth: -1
    property bool rightAligned: false

    Layout.preferredWidth: cellWidth >= 0 ? cellWidth : 0
    Layout.fillWidth: cellWidth < 0
    Layout.minimumWidth: cellWidth >= 0 ? cellWidth : 0
    Layout.fillHeight: true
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
