// When a row was first seen: the "New" badge within a day (or a time still
// ahead), else its age; the exact local time as the hover tooltip. Empty
// without a time.
import QtQuick
import Sorvanel.Components

Item {
    id: cell

    required property QtObject colours
    property int rowIndex: 0
    property var time
    property double now: 0
    readonly property var seen: Widgets.firstSeen(time, now)
    readonly property string tooltip: seen.tooltip
    readonly property bool hovered: hover.hovered

    objectName: "first-seen-" + rowIndex
    implicitWidth: 80
    implicitHeight: 48

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0.375 * Theme.rem

        NewBadge {
            visible: cell.seen.badge
            colours: cell.colours
        }
        Text {
            visible: text.length > 0
            text: cell.seen.text
            color: cell.colours.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 0.75 * Theme.rem
        }
    }

    HoverHandler { id: hover }
    LazyTooltip {
        colours: cell.colours
        target: cell
        text: cell.tooltip
    }
}
