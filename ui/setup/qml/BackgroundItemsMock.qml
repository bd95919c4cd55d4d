// The notice that a background item was added.
import QtQuick

MockPanel {
    objectName: "background-items-mock"
    Row {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        AppPicture { size: 24; anchors.verticalCenter: parent.verticalCenter }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 32
            Text {
                width: parent.width
                text: "Background Items Added"
                font.family: Dark.font; font.pixelSize: 9; font.weight: Font.DemiBold
                lineHeight: 12; lineHeightMode: Text.FixedHeight
                color: Dark.text
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: "“Sorvanel” can run in the background."
                wrapMode: Text.Wrap
                font.family: Dark.font; font.pixelSize: 8
                lineHeight: 11; lineHeightMode: Text.FixedHeight
                color: Dark.textMuted
            }
        }
    }
}
