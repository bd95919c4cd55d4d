// Bytes in and out of a row: two right-aligned 90 px boxes, 1 rem apart.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Row {
    id: amounts
    required property Palette colours
    property string bytesIn
    property string bytesOut
    spacing: Theme.rem
    Repeater {
        model: [amounts.bytesIn, amounts.bytesOut]
        Text {
            required property string modelData
            width: 90
            horizontalAlignment: Text.AlignRight
            text: modelData
            color: amounts.colours.text_muted
            font.family: Theme.fontFamily
            font.pixelSize: 0.875 * Theme.rem
        }
    }
}
