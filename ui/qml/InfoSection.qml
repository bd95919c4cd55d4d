// "Info": labelled figures side by side in one card, sharing its width.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailSection {
    id: info
    property var stats: []

    objectName: "info-section"
    title: "Info"
    Card {
        colours: info.colours
        width: info.width
        height: statRow.height + 8 + Theme.rem
        Row {
            id: statRow
            x: 4 + 0.5 * Theme.rem
            y: 4 + 0.5 * Theme.rem
            width: parent.width - 8 - Theme.rem
            spacing: Theme.rem
            Repeater {
                model: info.stats
                Item {
                    id: stat
                    required property var modelData
                    required property int index
                    readonly property bool hovered: statMouse.containsMouse
                    objectName: "stat" + index
                    width: (statRow.width - statRow.spacing * Math.max(info.stats.length - 1, 0)) / Math.max(info.stats.length, 1)
                    height: texts.implicitHeight
                    Column {
                        id: texts
                        width: parent.width
                        spacing: 0.125 * Theme.rem
                        Text {
                            text: stat.modelData.label
                            color: info.colours.text_muted
                            font.family: Theme.fontFamily
                            font.pixelSize: 0.75 * Theme.rem
                        }
                        Text {
                            objectName: "stat-value"
                            width: parent.width
                            elide: Text.ElideRight
                            text: stat.modelData.value
                            color: info.colours.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 0.875 * Theme.rem
                            font.weight: Font.Medium
                        }
                    }
                    MouseArea { id: statMouse; anchors.fill: parent; hoverEnabled: true }
                    Tooltip {
                        colours: info.colours
                        target: stat.modelData.tooltip !== "" ? stat : null
                        text: stat.modelData.tooltip
                    }
                }
            }
        }
    }
}
