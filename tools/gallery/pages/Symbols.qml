// Every vector symbol and its variants, at the sizes where the stroke width
// changes, and in a canvas wider than high.
import QtQuick
import Sorvanel.Components

Column {
    id: page

    required property QtObject colours

    spacing: 16

    component Label: Text {
        color: page.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }

    component Glyph: VectorSymbol {
        width: 32
        height: 32
        color: page.colours.text
    }

    Label { text: "Kinds 0 to 17 at 32 px" }
    Row {
        spacing: 14
        Repeater { model: 18; Glyph { required property int index; kind: index } }
    }

    Label { text: "Devices 0 to 12" }
    Row {
        spacing: 14
        Repeater { model: 13; Glyph { required property int index; kind: 16; variant: index } }
    }

    Label { text: "Shields: no mark, check, question, slash (3, 7, 255)" }
    Row {
        spacing: 14
        Repeater { model: [0, 1, 2, 3, 7, 255]; Glyph { required property int modelData; kind: 17; variant: modelData } }
    }

    Label { text: "Sizes 12, 19, 20 and 40: thinner strokes below 20 px" }
    Row {
        spacing: 14
        Repeater {
            model: [12, 19, 20, 40]
            Row {
                required property int modelData
                spacing: 6
                Repeater {
                    model: [0, 4, 10, 17]
                    VectorSymbol {
                        required property int modelData
                        width: parent.modelData
                        height: width
                        kind: modelData
                        color: page.colours.text
                    }
                }
            }
        }
    }

    Label { text: "A canvas 96 x 24 draws in the square of its height, at the left" }
    Rectangle {
        width: 96
        height: 24
        color: page.colours.wash
        VectorSymbol { objectName: "probeWideSymbol"; anchors.fill: parent; kind: 13; color: page.colours.accent }
    }

    Label { text: "Colours" }
    Row {
        spacing: 14
        Repeater {
            model: page.colours.blues.concat(page.colours.greens)
            VectorSymbol { required property color modelData; width: 24; height: 24; kind: 8; color: modelData }
        }
    }
}
