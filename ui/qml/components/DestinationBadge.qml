// The badge of a destination: the website icon or monogram of a name, or a
// globe for an address and for anything without a name. `label` is the text
// that goes beside it.
import QtQuick
import Sorvanel.Components

Item {
    id: badge

    required property QtObject colours
    property int placeKind: 5       // 0 domain, 1 host, 2 address, 3 discovery, 4 DNS, 5 unknown
    property string text
    property var webIcon            // the cached website icon of the name, if any
    property real side: 28
    readonly property var shown: Widgets.destination(placeKind, text, colours.dark)
    readonly property string label: shown.label

    width: side
    height: side

    SymbolBadge {
        visible: badge.shown.globe
        kind: 2
        colour: badge.shown.colour
        side: badge.side
    }

    IconTile {
        visible: !badge.shown.globe
        picture: badge.webIcon
        name: badge.text
        colour: badge.shown.colour
        side: badge.side
    }
}
