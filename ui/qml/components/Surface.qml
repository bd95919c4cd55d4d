// The raised card: a hairline rim that fades from top to 60 %, the popover
// shadow, and the content on the surface colour with a top highlight.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: surface
    required property Palette colours
    property real radius: 16
    default property alias content: inner.data

    Shadows { layers: surface.colours.popoverShadow; radius: surface.radius }
    Box {
        anchors.fill: parent
        radius: surface.radius
        topColor: surface.colours.rim_top
        bottomColor: surface.colours.rim_bottom
        topStop: 0
        bottomStop: 0.6
    }
    Rectangle {
        id: inner
        objectName: "surface-content"
        anchors.fill: parent
        anchors.margins: 1
        radius: surface.radius - 1
        color: surface.colours.surface
        Shadow { color: surface.colours.highlight; radius: inner.radius; offsetY: 1; inset: true }
    }
}
