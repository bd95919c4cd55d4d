// The table kit: a card with plain and sortable headers, rows with byte and
// time cells, the show-more row, setting rows and the list toolbar.
import QtQuick
import Sorvanel.Components

Column {
    id: page

    required property QtObject colours
    // A fixed now keeps the ages the same on every run.
    readonly property double now: 1700000000000
    readonly property var rows: [
        { name: "Safari", down: 15500000, up: 820000, first: page.now - 3600000, last: page.now - 60000 },
        { name: "Mail", down: 920, up: 48000, first: page.now - 86400000, last: page.now - 7200000 },
        { name: "Updater", down: 3200000000, up: 0, first: undefined, last: undefined }
    ]

    // Name grows; the numbers and times keep their width.
    readonly property var widths: Widgets.columns([
        { base: 160, maximum: 2000, weight: 1, dropPriority: 0 },
        { base: 90, maximum: 90, weight: 0, dropPriority: 0 },
        { base: 90, maximum: 90, weight: 0, dropPriority: 0 },
        { base: 90, maximum: 90, weight: 0, dropPriority: 0 },
        { base: 90, maximum: 90, weight: 0, dropPriority: 0 }], 640 - 32).map(c => c.width)

    spacing: 16

    Toolbar {
        width: 640
        colours: page.colours
        countText: "3 of 12"
    }
    Toolbar {
        width: 640
        colours: page.colours
        countText: "12"
        searchText: "saf"
    }

    Card {
        objectName: "probeCard"
        colours: page.colours
        width: 640
        height: header.height + list.height + more.height + 8

        Row {
            id: header
            x: 16
            height: 36
            spacing: 12
            HeaderCell { colours: page.colours; label: "Name"; width: page.widths[0]; height: 36 }
            SortHeader { colours: page.colours; label: "Download"; width: page.widths[1]; height: 36; rightAligned: true; sorted: true; direction: 1 }
            SortHeader { colours: page.colours; label: "Upload"; width: page.widths[2]; height: 36; rightAligned: true }
            SortHeader { colours: page.colours; label: "First seen"; width: page.widths[3]; height: 36; rightAligned: true; sorted: true; direction: 0 }
            HeaderCell { colours: page.colours; label: "Last seen"; width: page.widths[4]; height: 36; rightAligned: true }
        }

        Column {
            id: list
            anchors.top: header.bottom
            width: parent.width

            Repeater {
                model: page.rows
                TableRow {
                    required property var modelData
                    required property int index
                    width: list.width

                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        radius: 8
                        color: index === 1 ? page.colours.hover : (index === 2 ? page.colours.pressed : "transparent")
                    }
                    Row {
                        x: 16
                        height: parent.height
                        spacing: 12
                        Row {
                            width: page.widths[0]
                            height: parent.height
                            spacing: 10
                            AppIcon { anchors.verticalCenter: parent.verticalCenter; name: modelData.name; fallback: page.colours.blues[index]; side: 24 }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name + (index === 1 ? " (hover)" : index === 2 ? " (pressed)" : "")
                                color: page.colours.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                        BytesCell { colours: page.colours; bytes: modelData.down; sorted: true; width: page.widths[1]; height: 48 }
                        BytesCell { colours: page.colours; bytes: modelData.up; width: page.widths[2]; height: 48 }
                        FirstSeenCell { colours: page.colours; rowIndex: index; time: modelData.first; now: page.now; width: page.widths[3]; height: 48 }
                        LastSeenCell { colours: page.colours; rowIndex: index; time: modelData.last; now: page.now; width: page.widths[4]; height: 48 }
                    }
                }
            }
        }

        Row {
            id: more
            anchors.top: list.bottom
            x: 8
            spacing: 16
            ShowMore { colours: page.colours; remaining: 137 }
            ShowMore { colours: page.colours; remaining: 7 }
        }
    }

    Card {
        colours: page.colours
        width: 640
        height: settings.height + 8

        Column {
            id: settings
            y: 4
            x: 4
            width: parent.width - 8

            SettingRow {
                width: parent.width
                colours: page.colours
                icon: Component { SymbolBadge { kind: 10; colour: page.colours.accent; side: 28 } }
                title: "Lock the rules"
                description: "Changes need the administrator's password."
                trailing: Component { NewBadge { colours: page.colours } }
            }
            SettingRow {
                width: parent.width
                colours: page.colours
                color: page.colours.hover
                icon: Component { PageTile { page: 5; side: 28 } }
                title: "A setting row with a long title that is cut at the end of its space when the row is narrow"
            }
        }
    }
}
