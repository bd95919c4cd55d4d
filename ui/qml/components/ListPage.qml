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
    // The tabs sit at the top of the filter menu instead of the toolbar.
    property bool tabsInMenu: false
    property var filters: []        // [{ label, on }]
    property bool filtersOpen: false
    property int matching: -1       // below 0 until the rows are first built
    property int limit: 50
    property bool dimmed: false
    readonly property alias searchInput: toolbar.input
    property alias placeholder: toolbar.placeholder
    property alias rows: rowsHolder.data
    readonly property int hidden: ListRules.hiddenRows(matching, limit)
    readonly property string query: ListRules.searchQuery(toolbar.searchText)

    signal filterOpen(bool open)
    signal filterToggled(int index)
    signal filtersCleared()
    signal tabChanged(int index)
    signal showMore()

    menuOpen: filtersOpen
    onCloseMenu: filterOpen(false)

    Column {
        objectName: "list-column"
        width: parent.width
        spacing: 12
        opacity: list.dimmed ? 0.3 : 1

        // The toolbar.
        Toolbar {
            id: toolbar
            width: parent.width
            colours: list.colours
            countText: list.count
            tabs: list.tabLabels.length > 0 && !list.tabsInMenu ? tabsComponent : null
            filter: Component {
                FilterMenu {
                    objectName: "filters"
                    colours: list.colours
                    options: list.filters
                    header: list.tabLabels.length > 0 && list.tabsInMenu ? menuTabsComponent : null
                    open: list.filtersOpen
                    onRequestOpen: open => list.filterOpen(open)
                    onToggled: index => list.filterToggled(index)
                    onCleared: list.filtersCleared()
                }
            }
        }
        Item {
            id: rowsHolder
            width: parent.width
            height: childrenRect.height
        }
        ShowMore {
            objectName: "show-more"
            visible: list.hidden > 0
            anchors.horizontalCenter: parent.horizontalCenter
            colours: list.colours
            remaining: list.hidden
            onClicked: list.showMore()
        }
    }

    Component {
        id: tabsComponent
        TextTabs {
            objectName: "only-new"
            colours: list.colours
            labels: list.tabLabels
            selected: list.tabSelected
            onChanged: index => list.tabChanged(index)
        }
    }
    Component {
        id: menuTabsComponent
        Item {
            implicitHeight: menuTabs.implicitHeight + 12
            TextTabs {
                id: menuTabs
                objectName: "only-new"
                x: 8
                y: 6
                colours: list.colours
                labels: list.tabLabels
                selected: list.tabSelected
                onChanged: index => list.tabChanged(index)
            }
        }
    }
}
