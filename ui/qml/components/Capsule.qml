// A fully rounded, single-line label box with its content centred; the
// shape the chips, pills and tabs are made of.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: capsule
    property alias text: label.text
    property alias textColor: label.color
    property alias fontWeight: label.font.weight
    property alias label: label

    implicitWidth: label.implicitWidth + 2 * 12
    implicitHeight: label.implicitHeight
    radius: Theme.fullyRounded
    color: "transparent"

    Text {
        id: label
        anchors.centerIn: parent
        wrapMode: Text.NoWrap
        font.family: Theme.fontFamily
        font.pixelSize: 13
    }
}
