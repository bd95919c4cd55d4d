// A Box for large areas such as the window's page card: the same rounded
// rectangle with a radius of its own at each corner, a flat or vertical
// gradient fill and a border over the fill, drawn on every frame.
//
// The rounded-box shader works out every pixel's distance to the edge; on a
// large box nearly all of them lie inside, where it only gives the fill.
// This box therefore runs the shader on four bands along its edges, as deep
// as the largest corner or the border reaches, and fills the part inside
// them with a plain rectangle of the same colours, which the renderer draws
// far more cheaply. Too small for bands, it is one shaded part. Its own
// parts come before any children given to it.
import QtQuick

Item {
    id: box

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
    // False when something opaque covers the part inside the bands: only
    // the bands are drawn.
    property bool filled: true

    readonly property size size: Qt.size(width, height)
    readonly property vector4d radii: Qt.vector4d(topLeftRadius, topRightRadius,
                                                  bottomRightRadius, bottomLeftRadius)
    // How deep from each edge the corners and the border reach, with a pixel
    // of edge smoothing; everything further in is the fill alone.
    readonly property real edge: Math.ceil(Math.max(topLeftRadius, topRightRadius, bottomRightRadius,
                                                    bottomLeftRadius, borderWidth, 0)) + 1
    readonly property bool banded: width > 4 * edge && height > 4 * edge

    // The fill at `y` px from the top: the gradient between its stops, mixed
    // as the shader mixes it (premultiplied).
    function fillAt(y) {
        const t = Math.max(0, Math.min(1, (y / height - topStop) / Math.max(bottomStop - topStop, 0.0001)))
        const a = topColor.a + (bottomColor.a - topColor.a) * t
        if (a <= 0)
            return Qt.rgba(0, 0, 0, 0)
        const mixed = (top, bottom) => (top * topColor.a + (bottom * bottomColor.a - top * topColor.a) * t) / a
        return Qt.rgba(mixed(topColor.r, bottomColor.r), mixed(topColor.g, bottomColor.g),
                       mixed(topColor.b, bottomColor.b), a)
    }

    component Part: ShaderEffect {
        // The part's place in the box.
        readonly property point origin: Qt.point(x, y)
        readonly property size extent: Qt.size(width, height)
        readonly property size size: box.size
        readonly property vector4d radii: box.radii
        readonly property color topColor: box.topColor
        readonly property color bottomColor: box.bottomColor
        readonly property real topStop: box.topStop
        readonly property real bottomStop: box.bottomStop
        readonly property color borderColor: box.borderColor
        readonly property real borderWidth: box.borderWidth
        fragmentShader: Qt.resolvedUrl("shaders/box.frag.qsb")
    }

    Part {
        visible: !box.banded
        width: box.width
        height: box.height
    }

    // The bands along the edges: top and bottom across the whole width, the
    // sides between them.
    Part {
        visible: box.banded
        width: box.width
        height: box.edge
    }
    Part {
        visible: box.banded
        y: box.height - box.edge
        width: box.width
        height: box.edge
    }
    Part {
        visible: box.banded
        y: box.edge
        width: box.edge
        height: box.height - 2 * box.edge
    }
    Part {
        visible: box.banded
        x: box.width - box.edge
        y: box.edge
        width: box.edge
        height: box.height - 2 * box.edge
    }
    // The inside: the fill's colours where the gradient's stops fall within
    // it, the colour between them following as the vertices blend it.
    Rectangle {
        visible: box.banded && box.filled
        x: box.edge
        y: box.edge
        width: box.width - 2 * box.edge
        height: box.height - 2 * box.edge
        antialiasing: false
        color: box.topColor
        gradient: Qt.colorEqual(box.topColor, box.bottomColor) ? null : insideGradient
    }
    Gradient {
        id: insideGradient
        readonly property real from: box.edge
        readonly property real to: box.height - box.edge
        function at(y) { return Math.max(0, Math.min(1, (y - from) / Math.max(to - from, 1))) }
        GradientStop { position: 0; color: box.fillAt(insideGradient.from) }
        GradientStop { position: insideGradient.at(box.topStop * box.height); color: box.fillAt(box.topStop * box.height) }
        GradientStop {
            position: insideGradient.at(box.bottomStop * box.height)
            color: box.fillAt(box.bottomStop * box.height)
        }
        GradientStop { position: 1; color: box.fillAt(insideGradient.to) }
    }
}
