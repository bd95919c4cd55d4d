// The Destinations page: the internet destinations of the time window with
// the programs that reached them, bytes, first and last sighting and
// activity, under the list page's search, filters and time-window tabs. The
// model holds the state and the rows; this page lays them out and reports
// intents.
import QtQuick
import QtQuick.Window
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: page
    objectName: "destinationsPage"
    property QtObject appState
    property QtObject pageModel
    // The sidebar beside the page, by its fold.
    property real sidebarWidth: appState && appState.root ? appState.root.sidebarWidth : 212
    readonly property bool dark: Window.window && Window.window.colours ? Window.window.colours.dark : false
    readonly property var cols: pageModel ? pageModel.columns : []
    readonly property bool ready: pageModel !== null && cols.length === 8
    readonly property real appsWidth: 28 + 20 * (ready ? pageModel.iconCount : 2)
    // The scope's colour of the activity graphs (all rows are internet ones).
    readonly property color internet: dark ? Qt.hsla(0.58, 0.70, 0.62, 1) : Qt.hsla(0.58, 0.70, 0.52, 1)

    // The window's palette; a page made without a window draws in its own.
    property QtObject colours: ownColours
    readonly property QtObject pal: colours
    readonly property QtObject tp: colours
    Palette { id: ownColours; dark: page.dark }

    function col(i) { return page.ready ? page.cols[i] : { width: 0, shown: false } }

    // The columns are laid out for the window less the sidebar, again
    // whenever either changes (the sidebar folds without the page resizing
    // at the same moment).
    readonly property real availableWidth: (Window.width > 0 ? Window.width : width) - sidebarWidth - 98
    onAvailableWidthChanged: if (pageModel) pageModel.setAvailableWidth(availableWidth)
    // A page made again for its model shows the rows in their places: the
    // motion of the model's last update was played when it came.
    onPageModelChanged: {
        if (!pageModel)
            return
        pageModel.motion.settle()
        pageModel.setAvailableWidth(availableWidth)
    }

    Connections {
        target: page.pageModel
        function onSearchCleared() { list.searchInput.text = "" }
    }

    ListPage {
        id: list
        anchors.fill: parent
        visible: page.ready
        colours: pal
        fold: page.appState && page.appState.root ? page.appState.root.foldProgress : 0
        pageId: "destinations"
        scrollStore: page.appState
        title: "Destinations"
        placeholder: "Search destinations or apps"
        tile: 3
        count: page.ready ? page.pageModel.countLabel : ""
        tabLabels: ["All", "New"]
        tabsInMenu: true
        tabSelected: page.ready ? page.pageModel.onlyNew : 0
        filters: page.ready ? page.pageModel.filters : []
        filtersOpen: page.ready && page.pageModel.menuOpen
        matching: page.ready ? page.pageModel.matching : -1
        limit: page.ready ? page.pageModel.limit : 50
        dimmed: page.ready && page.pageModel.dimmed
        trailing: Component {
            TextTabs {
                objectName: "time-window"
                colours: pal
                labels: ["15m", "1h", "24h", "7d", "30d"]
                selected: page.ready ? page.pageModel.timeTab : 0
                onChanged: index => page.pageModel.setTimeTab(index)
            }
        }
        onFilterOpen: open => page.pageModel.filterMenu(0, open ? 1 : 0)
        onFilterToggled: index => page.pageModel.filterMenu(1, index)
        onFiltersCleared: page.pageModel.filterMenu(2, 0)
        onTabChanged: index => page.pageModel.setOnlyNew(index)
        onShowMore: page.pageModel.showMore()

        rows: Column {
            id: table
            width: parent.width
            readonly property real inner: width - 8 - 16
            readonly property real nameWidth: {
                let used = page.col(0).width + page.appsWidth + 76 + 76
                let gaps = 4
                for (const i of [5, 6, 7]) {
                    if (page.col(i).shown) { used += page.col(i).width; gaps += 1 }
                }
                return Math.max(0, inner - used - 12 * gaps)
            }

            ListTableHeader {
                id: header
                visible: !page.pageModel || !page.pageModel.empty
                colours: tp
                sortKey: page.ready ? page.pageModel.sortKey : 2
                descending: page.ready ? page.pageModel.descending : 1
                columns: [
                    { id: "by-name", key: 0, label: "Destination", width: page.col(0).width + 12 + table.nameWidth, shown: true, right: false },
                    { id: "by-apps", key: 1, label: "Apps", width: page.appsWidth, shown: true, right: false },
                    { id: "by-download", key: 2, label: "Download", width: 76, shown: true, right: true },
                    { id: "by-upload", key: 3, label: "Upload", width: 76, shown: true, right: true },
                    { id: "by-first", key: 4, label: "First seen", width: 96, shown: page.col(5).shown, right: true },
                    { id: "by-last", key: 5, label: "Last seen", width: 88, shown: page.col(6).shown, right: true },
                    { key: -1, label: "Activity", width: page.col(7).width, shown: page.col(7).shown, right: true }
                ]
                onClicked: key => page.pageModel.clickHeader(key)
            }

            Card {
                objectName: "destinations-table"
                visible: header.visible
                colours: tp
                width: table.width
                height: rowsColumn.height + 8

                LazyRows {
                    id: rowsColumn
                    x: 4
                    y: 4
                    width: parent.width - 8
                    height: implicitHeight
                    flickable: list.flickable
                    model: page.pageModel ? page.pageModel.rows : null
                    delegate: Column {
                        id: entry
                        required property int index
                        required property int placeKind
                        required property string label
                        required property var webIcon
                        required property bool clickable
                        required property var apps
                        required property int more
                        required property string moreNames
                        required property double bytesIn
                        required property double bytesOut
                        required property var firstSeen
                        required property var lastSeen
                        required property var download
                        required property var upload
                        width: rowsColumn.width

                        Item {
                            width: parent.width
                            height: 5
                            Rectangle { visible: entry.index > 0; x: 8; y: 2; width: parent.width - 16; height: 1; color: tp.border }
                        }
                        RowMotion {
                            id: rowMotion
                            shown: rowsColumn.shows(entry.index, rowMotion.look.top)
                            record: page.pageModel.motion
                            key: entry.index
                            width: parent.width
                            height: 48

                            Rectangle {
                                objectName: "open-destination-" + entry.index
                                width: entry.width
                                height: 48
                                radius: 8
                                color: !entry.clickable ? "transparent"
                                     : rowMouse.pressed ? pal.pressed : rowMouse.containsMouse ? pal.hover : "transparent"

                                MouseArea {
                                    id: rowMouse
                                    anchors.fill: parent
                                    enabled: entry.clickable
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.pageModel.openRow(entry.index)
                                }

                                Row {
                                    x: 8
                                    height: parent.height
                                    spacing: 12

                                    DestinationBadge {
                                        anchors.verticalCenter: parent.verticalCenter
                                        colours: tp
                                        side: 32
                                        placeKind: entry.placeKind
                                        text: entry.label
                                        webIcon: entry.webIcon
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: table.nameWidth
                                        text: entry.label
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: tp.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 0.875 * Theme.rem
                                        font.weight: Font.Medium
                                    }
                                    Row {
                                        width: page.appsWidth
                                        height: parent.height
                                        spacing: 2
                                        // By count, so that new values of the same number of
                                        // programs keep the icons and only change what differs.
                                        Repeater {
                                            model: entry.apps ? entry.apps.length : 0
                                            AppIcon {
                                                required property int index
                                                // Nothing while a shorter list of programs reaches
                                                // the icon before its count does.
                                                readonly property var app: entry.apps[index]
                                                                           ?? ({ iconKind: AppIcon.NoIcon, name: "", appleSystem: false,
                                                                                 colourLight: "black", colourDark: "black" })
                                                objectName: "destination-app-" + entry.index + "-" + index
                                                anchors.verticalCenter: parent.verticalCenter
                                                side: 18
                                                kind: app.iconKind
                                                picture: app.icon
                                                name: app.name
                                                appleSystem: app.appleSystem
                                                fallback: page.dark ? app.colourDark : app.colourLight
                                            }
                                        }
                                        Text {
                                            id: moreApps
                                            objectName: "destination-apps-more-" + (entry.index + 10000)
                                            visible: entry.more > 0
                                            anchors.verticalCenter: parent.verticalCenter
                                            leftPadding: 4
                                            text: "+" + entry.more
                                            color: tp.textMuted
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 0.75 * Theme.rem
                                            readonly property bool hovered: moreHover.hovered
                                            HoverHandler { id: moreHover }
                                            LazyTooltip { colours: pal; target: moreApps; text: entry.moreNames }
                                        }
                                    }
                                    BytesCell {
                                        colours: tp
                                        width: 76
                                        height: 48
                                        bytes: entry.bytesIn
                                        sorted: page.pageModel.sortKey === 2
                                    }
                                    BytesCell {
                                        colours: tp
                                        width: 76
                                        height: 48
                                        bytes: entry.bytesOut
                                        sorted: page.pageModel.sortKey === 3
                                    }
                                    FirstSeenCell {
                                        visible: page.col(5).shown
                                        colours: tp
                                        width: 96
                                        height: 48
                                        rowIndex: entry.index
                                        time: entry.firstSeen
                                        now: page.pageModel.now
                                    }
                                    LastSeenCell {
                                        visible: page.col(6).shown
                                        colours: tp
                                        width: 88
                                        height: 48
                                        rowIndex: entry.index
                                        time: entry.lastSeen
                                        now: page.pageModel.now
                                    }
                                    MirrorChart {
                                        visible: page.col(7).shown
                                        anchors.verticalCenter: parent.verticalCenter
                                        colours: tp
                                        chartWidth: page.col(7).width
                                        download: entry.download
                                        upload: entry.upload
                                        max: page.pageModel.scale
                                        color: page.internet
                                    }
                                }
                            }
                        }
                    }
                }
            }

            EmptyState {
                objectName: "empty-state"
                visible: page.ready && page.pageModel.empty
                width: table.width
                colours: pal
                title: page.ready ? page.pageModel.emptyTexts.title : ""
                message: page.ready ? page.pageModel.emptyTexts.message : ""
                actionLabel: page.ready ? page.pageModel.emptyTexts.action : ""
                onAction: page.pageModel.emptyAction()
            }
        }
    }

    Connections {
        target: list.searchInput
        function onTextChanged() { if (page.pageModel) page.pageModel.setSearch(list.searchInput.text) }
    }
}
