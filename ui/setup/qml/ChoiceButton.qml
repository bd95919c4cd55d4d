// The light, solid primary button.
import QtQuick

Rectangle {
    id: button
    property alias label: text.text
    signal clicked()

    implicitWidth: Math.max(200, text.implicitWidth + 40)
    implicitHeight: 38
    radius: 11
    color: area.pressed ? Dark.primaryPressed : area.containsMouse ? Dark.primaryHover : Dark.primaryFill

    Text {
        id: text
        anchors.centerIn: parent
        font.family: Dark.font
        font.weight: Font.DemiBold
        font.pixelSize: 14
        color: Dark.primaryText
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
