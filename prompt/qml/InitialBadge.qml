// A letter badge that stands in for a missing picture: a rounded square in
// the name's colour with the name's first letter.
import QtQuick
import Sorvanel.Components

Box {
    property real size: 16
    property alias text: letter.text

    width: size
    height: size
    radius: 0.225 * size

    BadgeLetter { id: letter; size: parent.size }
}
