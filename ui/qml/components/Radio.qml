// The round choice indicator; the row around it takes the clicks.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: radio
    required property Palette colours
    property bool chosen: false
    property color chosenColor: colours.accent

    implicitWidth: 18
    implicitHeight: 18
    radius: Theme.fullyRounded
    border.width: 1
    border.color: chosen ? chosenColor : colours.border
    color: chosen ? chosenColor : "transparent"

    Rectangle {
        visible: radio.chosen
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: Theme.fullyRounded
        color: Qt.hsla(0, 0, 1, 1)
    }
}
