// The blurred shadow of its parent, a rounded box: a drop shadow beneath it
// (never drawn under the box itself), or an inset shadow inside it. The
// offset, blur and spread have their usual box-shadow meanings.
import QtQuick

ShaderEffect {
    id: shadow

    property color color: "transparent"
    property real radius: 0       // the parent's corner radius
    property real offsetX: 0
    property real offsetY: 0
    property real blur: 0
    property real spread: 0
    property bool inset: false

    // How far the shadow reaches beyond the box: three deviations of the
    // Gaussian, whose deviation is half the blur.
    readonly property real reach: inset ? 0 : 1.5 * blur + spread
                                              + Math.max(Math.abs(offsetX), Math.abs(offsetY)) + 1

    x: -reach
    y: -reach
    width: parent.width + 2 * reach
    height: parent.height + 2 * reach
    z: inset ? 0 : -1

    readonly property size size: Qt.size(width, height)
    readonly property rect box: Qt.rect(reach, reach, parent.width, parent.height)
    readonly property point offset: Qt.point(offsetX, offsetY)
    readonly property real sigma: blur / 2

    fragmentShader: Qt.resolvedUrl("shaders/shadow.frag.qsb")
}
