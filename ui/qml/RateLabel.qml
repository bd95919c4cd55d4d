// One read-out of a rate: the arrow symbol, the number and its unit per
// second, the unit at half the number's size.
import QtQuick
import Sorvanel.Components

Row {
    id: label

    required property QtObject colours
    property int symbol: 14
    property color symbolColour: "black"
    property string number: "0"
    property string unit: "B"
    property color valueColour: "black"
    property real size: 34

    spacing: 4

    Item {
        width: 20
        height: value.height
        VectorSymbol {
            anchors.centerIn: parent
            width: 14
            height: 14
            kind: label.symbol
            color: label.symbolColour
        }
    }
    Text {
        id: value
        text: label.number
        color: label.valueColour
        font.family: Theme.fontFamily
        font.pixelSize: label.size
        font.weight: Font.DemiBold
        lineHeight: 1.15
    }
    Item { width: 1; height: 1 }
    Text {
        anchors.baseline: value.baseline
        text: label.unit + "/s"
        color: label.colours.text_muted
        font.family: Theme.fontFamily
        font.pixelSize: 0.5 * label.size
    }
}
