// App icons, destination badges, symbol badges and page tiles at the sizes
// the window app draws them.
import QtQuick
import Sorvanel.Components

Column {
    id: page

    required property QtObject colours
    readonly property var sizes: [20, 28, 48]

    spacing: 18

    component Label: Text {
        color: page.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }

    component Sizes: Row {
        id: sizes
        property Component tile
        spacing: 14
        Repeater {
            model: page.sizes
            Loader {
                required property int modelData
                sourceComponent: sizes.tile
                onLoaded: item.side = modelData
            }
        }
    }

    Label { text: "App icons: in bundle, outside it, outside with unreadable bytes, system without a picture, monograms" }
    Row {
        spacing: 28
        Sizes { tile: Component { AppIcon { kind: AppIcon.InBundle; picture: Widgets.ownIcon(false); name: "Bundled" } } }
        Sizes { tile: Component { AppIcon { kind: AppIcon.OutsideBundle; picture: Widgets.ownIcon(true); name: "Outside" } } }
        Sizes {
            tile: Component {
                AppIcon { kind: AppIcon.OutsideBundle; picture: "<svg>not a picture</svg>"; name: "Broken"; fallback: Qt.hsla(0.33, 0.6, 0.45, 1) }
            }
        }
        Sizes { tile: Component { AppIcon { objectName: "probePlaceholder"; kind: AppIcon.NoIcon; appleSystem: true } } }
    }
    Row {
        spacing: 14
        Repeater {
            model: ["Safari", "ßtraße", "", "éclair", "😀 Smile", "ﬃ"]
            AppIcon {
                required property string modelData
                required property int index
                objectName: index === 0 ? "probeLetter" : ""
                kind: AppIcon.NoIcon
                name: modelData
                fallback: Qt.hsla(index / 6, 0.6, 0.5, 1)
                side: 36
            }
        }
    }

    Label { text: "Own icon, light and dark" }
    Row {
        spacing: 14
        OwnAppIcon { side: 28 }
        OwnAppIcon { side: 28; dark: true }
        OwnAppIcon { side: 48 }
        OwnAppIcon { side: 48; dark: true }
    }

    Label { text: "Destination badges" }
    Row {
        spacing: 24
        Repeater {
            model: [{ kind: 0, text: "example.com" }, { kind: 1, text: "printer.local" }, { kind: 0, text: "" },
                    { kind: 2, text: "192.0.2.7" }, { kind: 2, text: "2001:db8::1" }, { kind: 4, text: "" }]
            Row {
                required property var modelData
                spacing: 8
                DestinationBadge {
                    id: badge
                    colours: page.colours
                    placeKind: modelData.kind
                    text: modelData.text
                    side: 28
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: badge.label
                    color: page.colours.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
        }
    }

    Label { text: "Symbol badges" }
    Row {
        spacing: 14
        SymbolBadge { objectName: "probeSymbolBadge"; kind: 2; colour: page.colours.textMuted; side: 48 }
        SymbolBadge { kind: 17; variant: 1; colour: page.colours.accent; side: 48 }
        SymbolBadge { kind: 13; colour: Qt.hsla(0.08, 0.9, 0.55, 1); side: 48 }
        SymbolBadge { kind: 16; variant: 6; colour: page.colours.olive; side: 28 }
        SymbolBadge { kind: 10; colour: page.colours.text; side: 20 }
    }

    Label { text: "Page tiles: timeline, world map, applications, destinations, firewall, settings" }
    Repeater {
        model: page.sizes
        Row {
            required property int modelData
            spacing: 14
            Repeater {
                model: 6
                PageTile {
                    required property int index
                    objectName: index === 0 && modelData === 48 ? "probePageTile" : ""
                    page: index
                    side: modelData
                }
            }
        }
    }
}
