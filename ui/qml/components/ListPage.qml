// A searchable, filterable list under a collapsing header: the toolbar with
// the search field, count, tabs and filter menu, the rows, and a row that
// offers the hidden ones. Everything shown lives in the owning view; the
// page reports intents.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

StickyPage {
    id: list
    property string count
    property var tabLabels: []
    property int tabSelected: 0
    property var filters: []        // [{ label, on }]
    property bool filtersOpen: false
    property int matching: -1       // below 0 until the rows are first built
    property int limit: 50
    property bool dimmed: false
    property alias searchInput: search
    property alias rows: rowsHolder.data
    readonly property int hidden: ListRules.hiddenRows(matching, limit)
    readonly property string query: ListRules.searchQuery(search.text)

    signal filterOpen(bool open)
    signal filterToggled(int index)
    signal filtersCleared()
    signal tabChanged(int index)
    signal showMore()

    menuOpen: filtersOpen
    onCloseMenu: filterOpen(false)
    onBackgroundPressed: if (Window.activeFocusItem) Window.activeFocusItem.focus = false

    Column {
        objectName: "list-column"
        width: parent.width
        spacing: 12
        opacity: list.dimmed ? 0.3 : 1

        // The toolbar.
        Row {
            id: toolbar
            width: parent.width
            spacing: 8
            Rectangle {
                width: toolbar.width - tabs.width - menu.width - 2 * toolbar.spacing
                height: 34
                radius: Theme.fullyRounded
                color: list.colours.control
                border.width: 1
                border.color: search.activeFocus ? list.colours.accent : list.colours.control_border
                PlaceholderSymbol {
                    id: glass
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    name: "search"
                    color: list.colours.text_muted
                }
                TextInput {
                    id: search
                    objectName: "search"
                    x: glass.x + glass.width + 8
                    width: countText.x - 8 - x
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true
                    color: list.colours.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                Text {
                    id: countText
                    x: parent.width - 12 - width
                    anchors.verticalCenter: parent.verticalCenter
                    text: list.count
                    color: list.colours.text_muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
            TextTabs {
                id: tabs
                anchors.verticalCenter: parent.verticalCenter
                visible: list.tabLabels.length > 0
                colours: list.colours
                labels: list.tabLabels
                selected: list.tabSelected
                onChanged: index => list.tabChanged(index)
            }
            FilterMenu {
                id: menu
                objectName: "filters"
                colours: list.colours
                options: list.filters
                open: list.filtersOpen
                onRequestOpen: open => list.filterOpen(open)
                onToggled: index => list.filterToggled(index)
                onCleared: list.filtersCleared()
            }
        }
        Item {
            id: rowsHolder
            width: parent.width
            height: childrenRect.height
        }
        Chip {
            objectName: "show-more"
            visible: list.hidden > 0
            anchors.horizontalCenter: parent.horizontalCenter
            colours: list.colours
            text: "Show " + Math.min(list.hidden, 50) + " more"
            onClicked: list.showMore()
        }
    }
}
