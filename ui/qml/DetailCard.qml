// The card of a detail section: rows stacked with 4 px of padding, each
// after the first under a 1 px divider.
import QtQuick
import Sorvanel.Components

Card {
    id: card
    default property alias rows: column.data
    height: column.implicitHeight + 8
    Column {
        id: column
        x: 4
        y: 4
        width: card.width - 8
    }
}
