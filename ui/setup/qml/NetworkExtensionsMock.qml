// The Network Extensions pane of System Settings.
import QtQuick

Rectangle {
    id: pane
    property bool on: false
    objectName: "network-extensions-mock"
    width: 374
    height: column.implicitHeight + 20
    radius: 12
    color: Dark.panel
    border.width: 1
    border.color: Dark.panelBorder

    component PaneRow: Rectangle {
        default property alias content: row.data
        width: parent.width
        height: row.implicitHeight + 18
        radius: 7
        color: Dark.paneGroup
        border.width: 1
        border.color: Dark.paneBorder
        Row {
            id: row
            x: 9
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
        }
    }

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 7
        PaneRow {
            Rectangle {
                width: 26; height: 26; radius: 6
                color: Dark.tile
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    anchors.centerIn: parent
                    width: 13; height: 13; radius: 2.5
                    color: "white"
                    Rectangle { x: 10.5; y: 4; width: 5; height: 5; radius: 2.5; color: "white" }
                    Rectangle { x: -1.5; y: 4; width: 5; height: 5; radius: 2.5; color: Dark.tile }
                }
            }
            Column {
                Text {
                    text: "Network Extensions"
                    font.family: Dark.font; font.pixelSize: 11; font.weight: Font.Bold
                    lineHeight: 14; lineHeightMode: Text.FixedHeight
                    color: Dark.text
                }
                Text {
                    text: "Network extensions extend core networking features on your Mac.\nThese extensions run in the background and can monitor the\nnetwork traffic on your Mac."
                    font.family: Dark.font; font.pixelSize: 9
                    lineHeight: 12; lineHeightMode: Text.FixedHeight
                    color: Dark.textMuted
                }
            }
        }
        PaneRow {
            AppPicture { size: 26; anchors.verticalCenter: parent.verticalCenter }
            Column {
                width: 374 - 20 - 18 - 26 - 9 * 3 - 22 - 14
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "Sorvanel.app"
                    font.family: Dark.font; font.pixelSize: 11
                    lineHeight: 14; lineHeightMode: Text.FixedHeight
                    color: Dark.text
                }
                Text {
                    text: "Sorvanel Extension"
                    font.family: Dark.font; font.pixelSize: 9
                    lineHeight: 12; lineHeightMode: Text.FixedHeight
                    color: Dark.textMuted
                }
            }
            MockSwitch { s: 0.85; on: pane.on; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                width: 14; height: 14; radius: 7
                color: "transparent"
                border.width: 1
                border.color: Dark.dots
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    anchors.centerIn: parent
                    spacing: 1.5
                    Repeater {
                        model: 3
                        Rectangle { width: 2; height: 2; radius: 1; color: Dark.dots }
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Dark.paneBorder }
        Item {
            width: parent.width
            height: done.implicitHeight + 10
            MockButton {
                id: done
                anchors.right: parent.right
                anchors.rightMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                label: "Done"
                primary: true
            }
        }
    }
}
