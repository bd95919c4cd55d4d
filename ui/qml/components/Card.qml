// The rounded surface that holds a table or list; the content goes inside.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: card

    required property QtObject colours

    radius: 12
    color: colours.card

    // Light: a hairline outline and a soft drop. Dark: a highlight along the
    // top edge inside.
    Shadow { visible: !card.colours.dark; color: Qt.rgba(0, 0, 0, 0.04); radius: card.radius; spread: 1 }
    Shadow { visible: !card.colours.dark; color: Qt.rgba(0, 0, 0, 0.025); radius: card.radius; offsetY: 1; blur: 3 }
    Shadow { visible: card.colours.dark; color: card.colours.highlight; radius: card.radius; offsetY: 1; inset: true }
}
