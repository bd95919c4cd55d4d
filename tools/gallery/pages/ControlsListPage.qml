// A list page with its toolbar, filter menu, rows and "show-more" row.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: gallery
    required property Palette colours
    property bool dimmed: false
    property int matching: 137
    property bool filtersOpen: false
    property int closes: 0
    readonly property alias list: list

    width: 760
    height: 480
    color: gallery.colours.background

    ListPage {
        id: list
        objectName: "list-page"
        anchors.fill: parent
        colours: gallery.colours
        pageId: "destinations"
        title: "Destinations"
        icon: Component { Rectangle { radius: width / 4; color: gallery.colours.accent } }
        count: gallery.matching + " destinations"
        tabLabels: ["All", "New"]
        filters: [{ label: "Hide Apple-only destinations", on: true },
                  { label: "Missing domain name", on: true }]
        filtersOpen: gallery.filtersOpen
        matching: gallery.matching
        limit: 50
        dimmed: gallery.dimmed
        onFilterOpen: open => { if (!open) gallery.closes++; gallery.filtersOpen = open }
        rows: Column {
            width: parent.width
            Repeater {
                model: 20
                Rectangle {
                    required property int index
                    width: parent.width
                    height: 36
                    color: index % 2 ? gallery.colours.card : gallery.colours.wash
                }
            }
        }
    }
}
