// An answer button: a rounded face that grows a little while hovered and
// shrinks while pressed.
import QtQuick
import Sorvanel.Components

Item {
    id: button

    required property var colours
    property string label
    // The label's text size, laid out at whole pixels and drawn at a scale.
    property int labelPixels: 14
    property real labelScale: 1
    property real hoverAmount: 0
    readonly property bool hovered: area.containsMouse
    signal clicked()

    height: 34

    Box {
        objectName: button.objectName + "-pill"
        anchors.fill: parent
        anchors.margins: area.pressed ? 1 : -0.75 * button.hoverAmount
        radius: Theme.fullyRounded
        color: area.pressed ? button.colours[19] : area.containsMouse ? button.colours[18] : button.colours[17]

        Text {
            anchors.centerIn: parent
            text: button.label
            font.family: Theme.fontFamily
            font.pixelSize: button.labelPixels
            scale: button.labelScale
            font.weight: Font.DemiBold
            color: button.colours[20]
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
