// The Login Items list with the program's switch.
import QtQuick

MockPanel {
    id: panel
    property real s: 1
    property string name
    property string detail
    property bool on: false
    scale_: s
    objectName: "login-items-mock"
    Column {
        anchors.centerIn: parent
        width: parent.width - 16 * panel.s
        spacing: 8 * panel.s
        MockBar { width: 78 * panel.s }
        Rectangle {
            width: parent.width
            height: 20 * panel.s + 12 * panel.s
            radius: 7 * panel.s
            color: Dark.listRow
            Row {
                anchors.fill: parent
                anchors.margins: 6 * panel.s
                spacing: 8 * panel.s
                AppPicture { size: 20 * panel.s; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20 * panel.s - 26 * panel.s - 16 * panel.s
                    Text {
                        text: panel.name
                        font.family: Dark.font; font.pixelSize: 10 * panel.s
                        lineHeight: 13 * panel.s; lineHeightMode: Text.FixedHeight
                        color: Dark.text
                    }
                    Text {
                        text: panel.detail
                        font.family: Dark.font; font.pixelSize: 8 * panel.s
                        lineHeight: 11 * panel.s; lineHeightMode: Text.FixedHeight
                        color: Dark.textMuted
                    }
                }
                MockSwitch { s: panel.s; on: panel.on; anchors.verticalCenter: parent.verticalCenter }
            }
        }
        MockBar { width: 120 * panel.s }
    }
}
