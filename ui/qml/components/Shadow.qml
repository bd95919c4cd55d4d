// The blurred shadow of its parent, a rounded box: a drop shadow beneath it
// (never drawn under the box itself), or an inset shadow inside it. The
// offset, blur and spread have their usual box-shadow meanings.
import QtQuick
import Sorvanel.Components

ShadowItem {
    id: shadow

    property real offsetX: 0
    property real offsetY: 0
    property real blur: 0

    // How far the shadow reaches beyond the box: three deviations of the
    // Gaussian, whose deviation is half the blur.
    readonly property real reach: inset ? 0 : 1.5 * blur + spread
                                              + Math.max(Math.abs(offsetX), Math.abs(offsetY)) + 1

    x: -reach
    y: -reach
    width: parent.width + 2 * reach
    height: parent.height + 2 * reach
    z: inset ? 0 : -1

    box: Qt.rect(reach, reach, parent.width, parent.height)
    offset: Qt.point(offsetX, offsetY)
    sigma: blur / 2
}
