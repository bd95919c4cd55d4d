// A rounded rectangle with a radius of its own at each corner, a flat or
// vertical gradient fill and a border over the fill.
import QtQuick

ShaderEffect {
    property color color: "transparent"
    property color topColor: color
    property color bottomColor: color
    property real topStop: 0      // fractions of the height
    property real bottomStop: 1
    property real radius: 0
    property real topLeftRadius: radius
    property real topRightRadius: radius
    property real bottomRightRadius: radius
    property real bottomLeftRadius: radius
    property color borderColor: "transparent"
    property real borderWidth: 0

    readonly property size size: Qt.size(width, height)
    // The shader shades the whole box.
    readonly property point origin: Qt.point(0, 0)
    readonly property size extent: size
    readonly property vector4d radii: Qt.vector4d(topLeftRadius, topRightRadius,
                                                  bottomRightRadius, bottomLeftRadius)

    fragmentShader: Qt.resolvedUrl("shaders/box.frag.qsb")
}
