// The letter of a letter badge of `size` points: white, bold, centred.
import QtQuick

Text {
    property real size: 44

    anchors.centerIn: parent
    color: "white"
    font.weight: Font.Bold
    font.pixelSize: Math.round(0.45 * size)
}
