// The raised pill look laid under an element: fully rounded, the control
// background, a hairline border and the pill shadow. `fill` overrides the
// background, as hover and press do.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: look
    required property Palette colours
    property color fill: colours.control

    anchors.fill: parent
    z: -1
    radius: Theme.fullyRounded
    color: fill
    border.width: 1
    border.color: colours.control_border
    Shadows { layers: look.colours.pillShadow; radius: Math.min(look.width, look.height) / 2 }
}
