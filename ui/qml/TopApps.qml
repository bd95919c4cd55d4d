// "Top apps" of the Overview: the five busiest known programs in the chosen
// order, each opening its program's page, with the sort tabs above them.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailSection {
    id: topApps
    required property QtObject model

    objectName: "top-apps"
    title: "Top apps"
    trailing: Component {
        TextTabs {
            objectName: "app-sort"
            colours: topApps.colours
            labels: ["Download", "Upload", "Recent", "Frequent", "Destinations"]
            selected: topApps.model ? topApps.model.appOrder : 0
            onChanged: index => topApps.model.setAppOrder(index)
        }
    }

    DetailCard {
        colours: topApps.colours
        width: topApps.width
        Repeater {
            model: topApps.model ? topApps.model.topAppRows : null
            Column {
                id: entry
                required property var modelData
                required property int index
                width: parent.width
                RowDivider { visible: entry.index > 0; width: parent.width; dark: topApps.colours.dark }
                RowMotion {
                    record: topApps.model ? topApps.model.appMotion : null
                    key: entry.index
                    width: parent.width
                    height: rowBox.height
                    Rectangle {
                        id: rowBox
                        objectName: "top-app" + entry.index
                        width: parent.width
                        height: activity.height
                        radius: 8
                        color: rowMouse.pressed ? topApps.colours.pressed : rowMouse.containsMouse ? topApps.colours.hover : "transparent"
                        ActivityRow {
                            id: activity
                            width: parent.width
                            colours: topApps.colours
                            name: entry.modelData.name
                            bytesIn: entry.modelData.bytesIn
                            bytesOut: entry.modelData.bytesOut
                            download: entry.modelData.download
                            upload: entry.modelData.upload
                            scale: entry.modelData.scale
                            chartColour: entry.modelData.colour
                            icon: Component { AppIconOf { look: entry.modelData.icon; side: 32 } }
                            extra: entry.modelData.destinations > 0 ? pill : null
                            Component {
                                id: pill
                                Rectangle {
                                    id: pillBox
                                    readonly property bool hovered: pillMouse.containsMouse
                                    objectName: "destinations-pill"
                                    width: pillRow.implicitWidth + 10
                                    height: 16
                                    radius: 4
                                    color: topApps.colours.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.05)
                                    Row {
                                        id: pillRow
                                        x: 5
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 3
                                        VectorSymbol {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 10
                                            height: 10
                                            kind: 2
                                            color: topApps.colours.text_muted
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: entry.modelData.destinations
                                            color: topApps.colours.text_muted
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 0.75 * Theme.rem
                                            lineHeight: 16
                                            lineHeightMode: Text.FixedHeight
                                        }
                                    }
                                    MouseArea { id: pillMouse; anchors.fill: parent; hoverEnabled: true }
                                    LazyTooltip { colours: topApps.colours; target: pillBox; text: entry.modelData.destinationsTooltip }
                                }
                            }
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: topApps.model.openApp(entry.modelData.group)
                        }
                    }
                }
            }
        }
    }
}
