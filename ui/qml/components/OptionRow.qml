// A row of a menu: items centred in a row, 13 px medium text, rounded; the
// caller adds hover, press and click.
import QtQuick

Rectangle {
    id: option
    property real gap: 12
    property color textColor: "black"
    default property alias content: row.data
    // The width the row's items share, inside the padding.
    readonly property real innerWidth: width - 2 * 12

    implicitWidth: row.implicitWidth + 2 * 12
    implicitHeight: row.implicitHeight + 2 * 6
    radius: 10
    color: "transparent"

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: option.gap
    }
}
