// The tile of a page: 0 timeline, 1 world map, 2 applications,
// 3 destinations, 4 firewall, 5 settings.
import QtQuick
import Sorvanel.Components

GradientTile {
    property int page: 0
    readonly property var tile: Widgets.pageTile(page)

    kind: tile.kind
    topColor: tile.top
    bottomColor: tile.bottom
}
