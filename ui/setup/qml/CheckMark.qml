import QtQuick

Rectangle {
    property real side: 120
    property real glyphSize: 0.65 * side
    width: side
    height: side
    radius: side / 2
    Text {
        anchors.centerIn: parent
        text: "✓"
        font.family: Dark.font
        font.weight: Font.Bold
        font.pixelSize: Math.max(1, parent.glyphSize)
        color: Dark.body
    }
}
