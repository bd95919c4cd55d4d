// A letter badge that stands in for a missing picture: a rounded square in
// the name's colour with the name's first letter, laid out at
// `letterPixels` and drawn at `letterScale`.
import QtQuick
import Sorvanel.Components

Box {
    // Not `size`: that is the shader's own.
    property real side: 16
    property alias text: letter.text
    property alias letterPixels: letter.pixels
    property alias letterScale: letter.sizeScale

    width: side
    height: side
    radius: 0.225 * side

    BadgeLetter { id: letter; pixels: 1; sizeScale: 1 }
}
