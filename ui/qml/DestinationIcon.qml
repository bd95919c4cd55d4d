// A destination's icon: a symbol badge (devices, addresses, discovery, DNS)
// or a website tile with the site's picture or its letter.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: icon
    required property Palette colours
    property var look: ({})
    property real side: 32
    readonly property color colour: look.muted ? colours.text_muted : (look.colour ?? colours.text_muted)

    width: side
    height: side
    SymbolBadge {
        visible: icon.look.symbol === true
        kind: icon.look.kind ?? 0
        variant: icon.look.variant ?? 0
        colour: icon.colour
        side: icon.side
    }
    IconTile {
        visible: icon.look.symbol !== true
        picture: icon.look.picture
        name: icon.look.name ?? ""
        colour: icon.colour
        side: icon.side
    }
}
