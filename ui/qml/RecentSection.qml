// "Recent connections": the newest flows, newest first; on a destination's
// page each row also names its program, which opens the program's page.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailSection {
    id: recent
    required property QtObject model
    property var rows: []

    objectName: "recent-section"
    visible: rows.length > 0
    title: "Recent connections"
    DetailCard {
        colours: recent.colours
        width: recent.width
        Repeater {
            model: recent.rows
            Item {
                id: row
                required property var modelData
                required property int index
                width: parent.width
                height: 0.875 * Theme.rem * 1.3 + 0.75 * Theme.rem
                Row {
                    id: cells
                    x: 0.5 * Theme.rem
                    width: parent.width - Theme.rem
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0.75 * Theme.rem
                    Text {
                        id: time
                        readonly property bool hovered: timeMouse.containsMouse
                        objectName: "connection-time" + row.index
                        width: 96
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.time
                        color: recent.colours.text_muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.75 * Theme.rem
                        MouseArea { id: timeMouse; anchors.fill: parent; hoverEnabled: true }
                        Tooltip { colours: recent.colours; target: time; text: row.modelData.exact }
                    }
                    Rectangle {
                        id: appButton
                        readonly property bool hovered: appMouse.containsMouse
                        visible: row.modelData.app !== undefined
                        objectName: "connection-app" + row.index
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        radius: 4
                        color: hovered ? recent.colours.hover : "transparent"
                        AppIconOf { look: row.modelData.appIcon ?? ({}); side: 16 }
                        MouseArea {
                            id: appMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: recent.model.openApp(row.modelData.app)
                        }
                        Tooltip { colours: recent.colours; target: appButton; text: row.modelData.appIcon ? row.modelData.appIcon.name : "" }
                    }
                    Item {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        IconTile {
                            visible: row.modelData.picture !== undefined
                            picture: row.modelData.picture
                            side: 16
                        }
                    }
                    Text {
                        width: cells.width - 96 - 16 - 150 - 184 - (appButton.visible ? 16 + 0.75 * Theme.rem : 0) - 4 * 0.75 * Theme.rem
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: row.modelData.destination
                        color: recent.colours.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.875 * Theme.rem
                    }
                    Text {
                        width: 150
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: row.modelData.service
                        color: recent.colours.text_muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.75 * Theme.rem
                    }
                    Row {
                        width: 184
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.rem
                        Repeater {
                            model: row.modelData.open ? [row.modelData.status] : [row.modelData.bytesIn, row.modelData.bytesOut]
                            Text {
                                required property string modelData
                                width: row.modelData.open ? 184 : 84
                                horizontalAlignment: Text.AlignRight
                                text: modelData
                                color: recent.colours.text_muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 0.875 * Theme.rem
                            }
                        }
                    }
                }
            }
        }
    }
}
