// The system's notice that a new network extension wants to run.
import QtQuick

Rectangle {
    id: notice
    property string picture
    objectName: "extension-notice-mock"
    width: 230
    height: column.implicitHeight + 24
    radius: 16
    color: Dark.panel
    border.width: 1
    border.color: Dark.panelBorder
    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        Image {
            visible: notice.picture.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            source: notice.picture
            width: 56
            height: visible ? 56 : 0
        }
        Text {
            width: parent.width
            topPadding: 10
            text: "“Sorvanel” would like to use a new\nnetwork extension"
            horizontalAlignment: Text.AlignHCenter
            font.family: Dark.font; font.pixelSize: 12; font.weight: Font.Bold
            lineHeight: 14; lineHeightMode: Text.FixedHeight
            color: Dark.text
        }
        Text {
            width: parent.width
            topPadding: 7
            text: "You can enable this extension in Login\nItems & Extensions. Network extensions\nrun in the background and can monitor\nnetwork traffic on your Mac."
            horizontalAlignment: Text.AlignHCenter
            font.family: Dark.font; font.pixelSize: 10
            lineHeight: 12.5; lineHeightMode: Text.FixedHeight
            color: Dark.text
        }
        Column {
            width: parent.width
            topPadding: 9
            MockButton { label: "OK"; s: 1.2; primary: true; anchors.horizontalCenter: parent.horizontalCenter }
            MockButton { label: "Open System Settings"; s: 1.2; pulse: true; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }
}
