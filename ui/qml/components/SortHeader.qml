// A column header that sorts its list when clicked: its label, and the
// direction arrow while the list is sorted by it.
import QtQuick
import Sorvanel.Components

Item {
    id: cell

    required property QtObject colours
    property string label
    property bool rightAligned: false
    property bool sorted: false
    property int direction: 0     // 0 up, 1 down
    readonly property bool hovered: hover.hovered

    signal clicked()

    implicitHeight: row.implicitHeight

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: cell.rightAligned ? parent.right : undefined
        spacing: 0.25 * Theme.rem

        Repeater {
            model: [cell.label, Widgets.sortArrow(cell.sorted, cell.direction)]
            Text {
                required property string modelData
                visible: modelData.length > 0
                text: modelData
                color: cell.sorted || cell.hovered ? cell.colours.text : cell.colours.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 0.75 * Theme.rem
                font.weight: Font.Medium
            }
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: cell.clicked() }
}
