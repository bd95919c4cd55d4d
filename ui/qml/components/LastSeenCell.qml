// When a row was last seen: its age, with the exact local time as the
// tooltip, or "—" without a time.
import QtQuick
import Sorvanel.Components

Item {
    id: cell

    required property QtObject colours
    property int rowIndex: 0
    property var time            // Unix time in ms, or nothing
    property double now: 0
    readonly property var seen: Widgets.lastSeen(time, now)
    readonly property string tooltip: seen.tooltip
    readonly property bool hovered: hover.hovered

    objectName: "last-seen-" + rowIndex
    implicitWidth: 80
    implicitHeight: 48

    Text {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: cell.seen.text
        color: cell.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
    }

    HoverHandler { id: hover }
    LazyTooltip {
        colours: cell.colours
        target: cell
        text: cell.tooltip
    }
}
