// "Ports": each destination port with its service, a bar of its share, its
// bytes each way and its connection count.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailSection {
    id: ports
    property var rows: []
    readonly property color barColour: colours.dark ? Qt.hsla(0.441667, 0.62, 0.64, 1) : Qt.hsla(0.441667, 0.66, 0.49, 1)

    objectName: "ports-section"
    visible: rows.length > 0
    title: "Ports"
    DetailCard {
        colours: ports.colours
        width: ports.width
        Repeater {
            model: ports.rows
            Item {
                id: row
                required property var modelData
                required property int index
                width: parent.width
                height: 0.875 * Theme.rem * 1.3 + Theme.rem
                Row {
                    x: 0.5 * Theme.rem
                    width: parent.width - Theme.rem
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0.75 * Theme.rem
                    Text {
                        width: 44
                        text: row.modelData.port
                        color: ports.colours.text_muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.875 * Theme.rem
                    }
                    Text {
                        id: service
                        readonly property bool hovered: serviceMouse.containsMouse
                        objectName: "port-service" + row.index
                        width: 110
                        elide: Text.ElideRight
                        text: row.modelData.service
                        color: ports.colours.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.875 * Theme.rem
                        font.weight: Font.Medium
                        MouseArea { id: serviceMouse; anchors.fill: parent; hoverEnabled: true }
                        Tooltip { colours: ports.colours; target: row.modelData.tooltip !== "" ? service : null; text: row.modelData.tooltip }
                    }
                    Item {
                        width: Math.max(24, parent.width - 44 - 110 - 84 * 2 - 90 - 2 * Theme.rem - 3 * 0.75 * Theme.rem)
                        height: 4
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle { anchors.fill: parent; radius: 2; color: ports.colours.track }
                        Rectangle {
                            height: 4
                            radius: 2
                            width: Math.max(4, parent.width * row.modelData.share)
                            color: ports.barColour
                        }
                    }
                    Row {
                        spacing: Theme.rem
                        Repeater {
                            model: [row.modelData.bytesIn, row.modelData.bytesOut]
                            Text {
                                required property string modelData
                                width: 84
                                horizontalAlignment: Text.AlignRight
                                text: modelData
                                color: ports.colours.text_muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 0.875 * Theme.rem
                            }
                        }
                        Item {
                            id: count
                            readonly property bool hovered: countMouse.containsMouse
                            objectName: "port-connections" + row.index
                            width: 90
                            height: countRow.height
                            Row {
                                id: countRow
                                anchors.right: parent.right
                                spacing: 0.375 * Theme.rem
                                VectorSymbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 14
                                    height: 14
                                    kind: 6
                                    color: ports.colours.text_muted
                                }
                                Text {
                                    text: row.modelData.flows
                                    color: ports.colours.text_muted
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 0.875 * Theme.rem
                                }
                            }
                            MouseArea { id: countMouse; anchors.fill: parent; hoverEnabled: true }
                            Tooltip { colours: ports.colours; target: count; text: "Connection count" }
                        }
                    }
                }
            }
        }
    }
}
