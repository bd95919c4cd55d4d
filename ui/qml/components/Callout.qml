// A small bubble of texts side by side over a notch that points down at the
// hovered spot: the first text as a muted label, the others as values.
import QtQuick
import Sorvanel.Controls
import QtQuick.Shapes
import Sorvanel.Components

Column {
    id: callout
    required property Palette colours
    property var lines: []
    property int anchor: 1   // 0 start, 1 centre, 2 end: where the notch sits

    // Past the edge the notch's tip is on, the bubble reaches 14 px.
    readonly property real bubbleShift: anchor === 0 ? -14 : anchor === 2 ? 14 : 0
    readonly property real notchShift: anchor === 0 ? -5 : anchor === 2 ? 5 : 0

    Rectangle {
        id: bubble
        x: callout.anchor === 0 ? callout.bubbleShift
         : callout.anchor === 2 ? callout.width - width + callout.bubbleShift : (callout.width - width) / 2
        width: row.implicitWidth + 2 * 10
        height: row.implicitHeight + 2 * 6
        radius: 8
        color: callout.colours.surface
        border.width: 1
        border.color: callout.colours.border
        Shadows { layers: callout.colours.mediumShadow; radius: bubble.radius }
        Row {
            id: row
            x: 10
            y: 6
            spacing: 12
            Repeater {
                model: callout.lines
                Text {
                    required property int index
                    required property string modelData
                    text: modelData
                    wrapMode: Text.NoWrap
                    color: index === 0 ? callout.colours.text_muted : callout.colours.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }
    Shape {
        id: notch
        objectName: "callout-notch"
        width: 10
        height: 5
        x: callout.anchor === 0 ? callout.notchShift
         : callout.anchor === 2 ? callout.width - width + callout.notchShift : (callout.width - width) / 2
        // Drawn through a layer for its smooth edges, made only while the
        // notch shows: a hidden layer still asks for a frame of its own
        // each time its page is built.
        layer.enabled: notch.visible
        layer.samples: 4
        ShapePath {
            strokeColor: "transparent"
            fillColor: callout.colours.surface
            PathSvg { path: "M0 0L10 0L5 5Z" }
        }
    }
}
