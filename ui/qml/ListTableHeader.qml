// The header row of a list table: sortable column headers (key 0 and up)
// and plain ones (key below 0), each of its column's width; the sort column
// shows the arrow of its direction.
import QtQuick
import Sorvanel.Components

Row {
    id: header
    required property QtObject colours
    property int sortKey: 0
    property int descending: 1
    // [{ id, key, label, width, shown, right }]
    property var columns: []
    signal clicked(int key)

    x: 4 + 0.5 * Theme.rem
    height: 18 + 0.25 * Theme.rem
    spacing: 12

    Repeater {
        model: header.columns
        Item {
            required property var modelData
            visible: modelData.shown
            width: modelData.width
            height: 18
            SortHeader {
                visible: modelData.key >= 0
                objectName: modelData.id || ""
                anchors.fill: parent
                colours: header.colours
                label: modelData.label
                rightAligned: modelData.right
                sorted: modelData.key === header.sortKey
                direction: header.descending
                onClicked: header.clicked(modelData.key)
            }
            HeaderCell {
                visible: modelData.key < 0
                anchors.fill: parent
                colours: header.colours
                label: modelData.label
                rightAligned: modelData.right
            }
        }
    }
}
