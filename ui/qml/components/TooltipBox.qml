// The box every hover tooltip shows: one line, or a few wrapped ones, of
// small text in a bordered, rounded, shadowed box at most 280 px wide.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: box
    required property Palette colours
    property string text

    readonly property real maxWidth: 280
    implicitWidth: Math.min(label.implicitWidth, maxWidth) + 2 * 8 + 2
    implicitHeight: label.height + 2 * 4 + 2
    radius: 8
    color: colours.surface
    border.width: 1
    border.color: colours.control_border

    Shadows { layers: box.colours.mediumShadow; radius: box.radius }

    Text {
        id: label
        x: 9
        y: 5
        width: Math.min(implicitWidth, box.maxWidth)
        text: box.text
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 12
        color: box.colours.text
    }
}
