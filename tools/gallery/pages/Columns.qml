// One table's columns laid out at four widths: the least important columns
// go first, and spare width grows the columns that may grow.
import QtQuick
import Sorvanel.Components

Column {
    id: page

    required property QtObject colours
    readonly property var columns: [
        { name: "Name", base: 180, maximum: 420, weight: 3, dropPriority: 0 },
        { name: "Chart", base: 120, maximum: 200, weight: 1, dropPriority: 3 },
        { name: "Download", base: 80, maximum: 80, weight: 0, dropPriority: 0 },
        { name: "Upload", base: 80, maximum: 80, weight: 0, dropPriority: 1 },
        { name: "First seen", base: 80, maximum: 120, weight: 1, dropPriority: 2 },
        { name: "Last seen", base: 80, maximum: 120, weight: 1, dropPriority: 2 }
    ]

    spacing: 20

    Repeater {
        model: [1000, 760, 560, 300]

        Column {
            id: table
            required property int modelData
            readonly property var placed: Widgets.columns(page.columns, modelData)
            spacing: 6

            Text {
                text: table.modelData + " px"
                color: page.colours.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Rectangle {
                width: table.modelData
                height: 40
                color: page.colours.wash

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Repeater {
                        model: page.columns.length
                        Rectangle {
                            required property int index
                            visible: table.placed[index].shown
                            width: table.placed[index].width
                            height: 32
                            radius: 6
                            color: page.colours.card
                            border.color: page.colours.border
                            Text {
                                anchors.centerIn: parent
                                text: page.columns[index].name + " " + Math.round(table.placed[index].width)
                                color: page.colours.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }
        }
    }
}
