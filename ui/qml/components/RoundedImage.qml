// A picture scaled to the item and cut to its rounded corners.
import QtQuick

Item {
    id: frame

    property alias source: picture.source
    property real radius: 0

    Image {
        id: picture
        anchors.fill: parent
        visible: false
        smooth: true
        mipmap: true
        fillMode: Image.Stretch
    }

    ShaderEffect {
        anchors.fill: parent
        readonly property var source: picture
        readonly property size size: Qt.size(width, height)
        readonly property real radius: frame.radius
        fragmentShader: Qt.resolvedUrl("shaders/rounded_image.frag.qsb")
    }
}
