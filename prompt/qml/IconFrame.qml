// The frame of the card's two icons: 44 by 44, rounded, with a thin border
// and a soft shadow. Its children are drawn inside it.
import QtQuick
import Sorvanel.Components

Box {
    required property var colours

    width: 44
    height: 44
    radius: 9.9
    borderWidth: 1
    borderColor: colours[11]

    Shadow { color: parent.colours[10]; radius: 9.9; offsetY: 3; blur: 8 }
}
