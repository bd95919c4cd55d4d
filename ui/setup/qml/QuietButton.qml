// The quiet text button: no background until hovered.
import QtQuick

Rectangle {
    id: button
    property alias label: text.text
    default property alias content: holder.data
    signal clicked()

    implicitWidth: (text.text.length > 0 ? text.implicitWidth : holder.childrenRect.width) + 20
    implicitHeight: (text.text.length > 0 ? text.implicitHeight : holder.childrenRect.height) + 8
    radius: 7
    color: area.pressed ? Dark.pressed : area.containsMouse ? Dark.hover : "transparent"

    Text {
        id: text
        anchors.centerIn: parent
        font.family: Dark.font
        font.pixelSize: 13
        color: area.containsMouse ? Dark.text : Dark.textMuted
    }
    Item {
        id: holder
        x: 10
        y: 4
        width: childrenRect.width
        height: childrenRect.height
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
