// The letter of a letter badge: white, bold, centred, 0.45 of the badge's
// side high, laid out at `pixels` and drawn at `sizeScale`.
import QtQuick
import Sorvanel.Components

Text {
    required property int pixels
    required property real sizeScale

    anchors.centerIn: parent
    color: "white"
    font.family: Theme.fontFamily
    font.weight: Font.Bold
    font.pixelSize: pixels
    scale: sizeScale
}
