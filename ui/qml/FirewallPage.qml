// The Firewall page: the Defaults tab (the rule mode, the prompt limiter,
// the built-in rules and the app's own row) and the Custom Rules tab (every
// stored rule, searchable, filterable and sortable, with its action menu
// and delete button). Everything shown comes from the page's model; the
// page reports intents.
import QtQuick
import Sorvanel.App
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: page

    property QtObject appState
    property QtObject pageModel
    property QtObject colours: ownColours
    readonly property bool dark: colours.dark

    objectName: "rules"

    Palette { id: ownColours; dark: false }

    StickyPage {
        id: sticky
        anchors.fill: parent
        colours: page.colours
        pageId: "rules"
        scrollStore: page.appState
        title: "Firewall"
        tile: 4
        fold: page.appState && page.appState.root ? page.appState.root.foldProgress : 0
        menuOpen: page.pageModel ? page.pageModel.menuOpen : false
        onCloseMenu: page.pageModel.setMenuOpen(false)
        trailing: Component {
            Pill {
                objectName: "rules-tab"
                colours: page.colours
                labels: ["Defaults", "Custom Rules"]
                selected: page.pageModel ? page.pageModel.tab : 0
                onChanged: index => page.pageModel.setTab(index)
            }
        }

        Loader {
            width: parent.width
            active: page.pageModel !== null
            sourceComponent: page.pageModel && page.pageModel.tab === 1 ? customRules : defaults
        }
    }

    // The section headings of the Defaults tab.
    component Heading: Text {
        leftPadding: 4
        rightPadding: 4
        bottomPadding: 8
        color: page.colours.text
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.weight: Font.Medium
    }

    // A 1 px line between the rows of a card.
    component Divider: Rectangle {
        x: 8
        width: parent.width - 16
        height: 1
        color: page.colours.border
    }

    Component {
        id: defaults
        Column {
            objectName: "rules-defaults"
            spacing: 20

            Column {
                width: parent.width
                Heading { text: "Default policy" }
                Row {
                    id: chips
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: page.pageModel.modeChips
                        delegate: Segment {
                            id: chip
                            required property var modelData
                            required property int index
                            objectName: "rules-mode-" + index
                            colours: page.colours
                            width: (chips.width - 2 * chips.spacing) / 3
                            height: 64
                            look: modelData.chosen ? "marked" : "raised"
                            markColor: modelData.colour
                            onClicked: page.pageModel.chooseMode(index)
                            VectorSymbol {
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                width: 40
                                height: 40
                                kind: 17
                                variant: chip.modelData.mark
                                color: chip.modelData.colour
                            }
                            Text {
                                x: 64
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.modelData.label
                                color: page.colours.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 16
                                font.weight: Font.Medium
                            }
                            Rectangle {
                                visible: chip.modelData.chosen
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                radius: 10
                                color: chip.modelData.colour
                                Text {
                                    anchors.centerIn: parent
                                    text: "✓"
                                    color: Qt.hsla(0.667, 0.11, 0.962, 1)
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                }
                            }
                        }
                    }
                }
                Item { width: 1; height: 12 }
                Card {
                    colours: page.colours
                    width: parent.width
                    height: limit.height + 8
                    SettingRow {
                        id: limit
                        objectName: "limit-prompts"
                        x: 4
                        y: 4
                        width: parent.width - 8
                        colours: page.colours
                        title: "Smartly Limit Prompts"
                        description: "Ask a few at a time, to let you build your preferences gradually."
                        icon: Component { SymbolBadge { kind: 3; side: 32; colour: page.pageModel.modeChips[1].colour } }
                        trailing: Component {
                            Switch {
                                colours: page.colours
                                on: page.pageModel.limitPrompts
                                onColor: page.pageModel.modeChips[0].colour
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.pageModel.toggleLimitPrompts()
                        }
                    }
                }
            }

            Column {
                width: parent.width
                Heading { text: "Always allow" }
                Card {
                    colours: page.colours
                    width: parent.width
                    height: builtins.height + 8
                    Column {
                        id: builtins
                        x: 4
                        y: 4
                        width: parent.width - 8
                        Repeater {
                            model: page.pageModel.defaults
                            delegate: Column {
                                id: entry
                                required property var modelData
                                required property int index
                                width: builtins.width
                                Item {
                                    visible: entry.index > 0
                                    width: parent.width
                                    height: visible ? 5 : 0
                                    Divider { y: 2 }
                                }
                                SettingRow {
                                    objectName: "default-enabled-" + entry.index
                                    width: parent.width
                                    colours: page.colours
                                    title: entry.modelData.title
                                    description: entry.modelData.description
                                    icon: entry.modelData.symbol < 0 ? apple : badge
                                    trailing: Component {
                                        Switch {
                                            colours: page.colours
                                            on: entry.modelData.on
                                            onColor: page.pageModel.modeChips[0].colour
                                        }
                                    }
                                    Component { id: apple; AppleLogoIcon { side: 32 } }
                                    Component {
                                        id: badge
                                        SymbolBadge { kind: entry.modelData.symbol; side: 32; colour: entry.modelData.colour }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: page.pageModel.toggleDefault(entry.index)
                                    }
                                }
                            }
                        }
                    }
                }
                Item { width: 1; height: 12 }
                Card {
                    colours: page.colours
                    width: parent.width
                    height: own.height + 8
                    SettingRow {
                        id: own
                        x: 4
                        y: 4
                        width: parent.width - 8
                        colours: page.colours
                        title: "Sorvanel"
                        description: "Allow traffic from Sorvanel itself."
                        icon: Component { OwnAppIcon { width: 32; height: 32; dark: page.dark } }
                    }
                }
            }
        }
    }

    Component {
        id: customRules
        Column {
            id: custom
            objectName: "rules-custom"
            spacing: 8

            readonly property var widths: Widgets.columns([
                { base: 32, maximum: 32, weight: 0, dropPriority: 0 },
                { base: 140, maximum: 140, weight: 0, dropPriority: 0 },
                { base: 150, maximum: 260, weight: 1, dropPriority: 0 },
                { base: 128, maximum: 128, weight: 0, dropPriority: 1 },
                { base: 112, maximum: 112, weight: 0, dropPriority: 0 },
                { base: 28, maximum: 28, weight: 0, dropPriority: 0 }], width - 16)
            readonly property real destinationWidth: widths.length > 2 ? widths[2].width : 150
            readonly property bool portShown: widths.length > 3 && widths[3].shown
            // The app cell takes what the other columns leave.
            readonly property real appWidth: Math.max(140, width - 16 - destinationWidth - (portShown ? 128 + 12 : 0)
                                                           - 112 - 28 - 32 - 4 * 12)

            Toolbar {
                id: toolbar
                width: parent.width
                colours: page.colours
                countText: page.pageModel.countText
                placeholder: "Search rules"
                searchText: page.pageModel.query
                onSearchTextChanged: page.pageModel.setQuery(searchText)
                tabs: Component {
                    Pill {
                        objectName: "rule-action"
                        colours: page.colours
                        labels: ["All", "Allow", "Ask", "Block"]
                        selected: page.pageModel.actionTab
                        onChanged: index => page.pageModel.setActionTab(index)
                    }
                }
                filter: Component {
                    FilterMenu {
                        objectName: "filters"
                        colours: page.colours
                        options: [{ label: "Rules about one destination", on: page.pageModel.oneDestination }]
                        open: page.pageModel.menuOpen
                        onRequestOpen: wanted => page.pageModel.setMenuOpen(wanted)
                        onToggled: page.pageModel.setOneDestination(!page.pageModel.oneDestination)
                        onCleared: page.pageModel.setOneDestination(false)
                    }
                }
            }

            // The column headers.
            Row {
                visible: !page.pageModel.emptyState.title
                x: 8
                spacing: 12
                Item { width: 32; height: 1 }
                SortHeader {
                    objectName: "by-app"
                    colours: page.colours
                    width: custom.appWidth
                    label: "App"
                    sorted: page.pageModel.appArrow !== ""
                    direction: page.pageModel.appArrow === "↓" ? 1 : 0
                    onClicked: page.pageModel.sortBy(0)
                }
                SortHeader {
                    objectName: "by-destination"
                    colours: page.colours
                    width: custom.destinationWidth
                    label: "Destination"
                    sorted: page.pageModel.destinationArrow !== ""
                    direction: page.pageModel.destinationArrow === "↓" ? 1 : 0
                    onClicked: page.pageModel.sortBy(1)
                }
                Text {
                    visible: custom.portShown
                    width: 128
                    text: "Port"
                    color: page.colours.text_muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                SortHeader {
                    objectName: "by-action"
                    colours: page.colours
                    width: 112
                    label: "Action"
                    sorted: page.pageModel.actionArrow !== ""
                    direction: page.pageModel.actionArrow === "↓" ? 1 : 0
                    onClicked: page.pageModel.sortBy(2)
                }
            }

            Card {
                visible: !page.pageModel.emptyState.title
                colours: page.colours
                width: parent.width
                height: list.height + 8
                LazyRows {
                    id: list
                    objectName: "rule-rows"
                    x: 0
                    y: 4
                    width: parent.width
                    height: implicitHeight
                    flickable: sticky.flickable
                    model: page.pageModel.rows
                    delegate: Item {
                        id: ruleRow
                        required property int index
                        required property var model
                        width: list.width
                        height: 53
                        Divider { visible: ruleRow.index > 0; y: 2 }
                        RowMotion {
                            id: rowMotion
                            objectName: "rule-motion-" + ruleRow.index
                            shown: list.shows(ruleRow.index, rowMotion.look.top)
                            record: page.pageModel.motion
                            key: ruleRow.index
                            y: 5
                            width: parent.width
                            height: 48
                            Row {
                                x: 8
                                height: 48
                                spacing: 12
                                // The app cell: "Any", or the icon and label.
                                Item {
                                    objectName: ruleRow.model.hasIdentity ? "rule-app-" + ruleRow.index : ""
                                    width: 32 + 12 + custom.appWidth
                                    height: 48
                                    opacity: (ruleRow.model.expired ? 0.55 : 1) * (appTap.pressed ? 0.5 : appHover.hovered && ruleRow.model.hasIdentity ? 0.7 : 1)
                                    Text {
                                        visible: ruleRow.model.appAny
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "Any"
                                        color: page.colours.text_muted
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 12
                                    }
                                    AppIcon {
                                        visible: !ruleRow.model.appAny && ruleRow.model.hasIdentity
                                        anchors.verticalCenter: parent.verticalCenter
                                        side: 32
                                        kind: ruleRow.model.iconKind
                                        picture: ruleRow.model.icon
                                        name: ruleRow.model.appLabel
                                        fallback: ruleRow.model.letterColour
                                    }
                                    LetterTile {
                                        visible: !ruleRow.model.appAny && !ruleRow.model.hasIdentity && ruleRow.model.letter !== ""
                                        anchors.verticalCenter: parent.verticalCenter
                                        side: 32
                                        text: ruleRow.model.letter
                                        colour: ruleRow.model.letterColour
                                    }
                                    SymbolBadge {
                                        visible: !ruleRow.model.appAny && !ruleRow.model.hasIdentity && ruleRow.model.letter === ""
                                        anchors.verticalCenter: parent.verticalCenter
                                        side: 32
                                        kind: 7
                                        colour: page.colours.text_muted
                                    }
                                    Text {
                                        visible: !ruleRow.model.appAny
                                        x: 44
                                        width: parent.width - x
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: ruleRow.model.appLabel
                                        elide: Text.ElideRight
                                        color: page.colours.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                    }
                                    HoverHandler {
                                        id: appHover
                                        enabled: ruleRow.model.hasIdentity
                                        cursorShape: Qt.PointingHandCursor
                                    }
                                    TapHandler {
                                        id: appTap
                                        enabled: ruleRow.model.hasIdentity
                                        onTapped: page.pageModel.openApp(ruleRow.model.ruleId)
                                    }
                                }
                                // The destination cell.
                                Item {
                                    objectName: ruleRow.model.hasLink ? "rule-destination-" + ruleRow.index : ""
                                    width: custom.destinationWidth
                                    height: 48
                                    opacity: (ruleRow.model.expired ? 0.55 : 1) * (destTap.pressed ? 0.5 : destHover.hovered && ruleRow.model.hasLink ? 0.7 : 1)
                                    Text {
                                        visible: ruleRow.model.destAny
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "Any"
                                        color: page.colours.text_muted
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 12
                                    }
                                    IconTile {
                                        id: site
                                        visible: !ruleRow.model.destAny && ruleRow.model.badgeSymbol < 0
                                        anchors.verticalCenter: parent.verticalCenter
                                        side: 20
                                        picture: ruleRow.model.siteIcon
                                        name: ruleRow.model.destLabel
                                        colour: ruleRow.model.badgeColour
                                    }
                                    SymbolBadge {
                                        visible: !ruleRow.model.destAny && ruleRow.model.badgeSymbol >= 0
                                        anchors.verticalCenter: parent.verticalCenter
                                        side: 20
                                        kind: Math.max(0, ruleRow.model.badgeSymbol)
                                        colour: ruleRow.model.badgeColour
                                    }
                                    Text {
                                        visible: !ruleRow.model.destAny
                                        x: 28
                                        width: parent.width - x
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: ruleRow.model.destLabel
                                        elide: Text.ElideRight
                                        color: page.colours.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 14
                                    }
                                    HoverHandler {
                                        id: destHover
                                        enabled: ruleRow.model.hasLink
                                        cursorShape: Qt.PointingHandCursor
                                    }
                                    TapHandler {
                                        id: destTap
                                        enabled: ruleRow.model.hasLink
                                        onTapped: page.pageModel.openDestination(ruleRow.model.ruleId)
                                    }
                                }
                                Text {
                                    visible: custom.portShown
                                    width: 128
                                    anchors.verticalCenter: parent.verticalCenter
                                    opacity: ruleRow.model.expired ? 0.55 : 1
                                    text: ruleRow.model.portLabel
                                    elide: Text.ElideRight
                                    color: page.colours.text_muted
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                }
                                Item {
                                    width: 112
                                    height: 48
                                    opacity: ruleRow.model.expired ? 0.55 : 1
                                    PolicyShield {
                                        anchors.verticalCenter: parent.verticalCenter
                                        colours: page.colours
                                        appState: page.appState
                                        ruleId: ruleRow.model.ruleId
                                    }
                                }
                                Rectangle {
                                    id: remove
                                    objectName: "rule-delete-" + ruleRow.model.ruleId
                                    readonly property bool hovered: removeHover.hovered
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 28
                                    height: 28
                                    radius: 14
                                    color: removeTap.pressed ? page.colours.pressed : removeHover.hovered ? page.colours.hover : "transparent"
                                    VectorSymbol {
                                        anchors.centerIn: parent
                                        width: 15
                                        height: 15
                                        kind: 12
                                        color: page.colours.text_muted
                                    }
                                    HoverHandler { id: removeHover; cursorShape: Qt.PointingHandCursor }
                                    TapHandler { id: removeTap; onTapped: page.pageModel.deleteRule(ruleRow.model.ruleId) }
                                    Tooltip { colours: page.colours; target: remove; text: "Delete rule" }
                                }
                            }
                        }
                    }
                }
            }

            ShowMore {
                visible: page.pageModel.remaining > 0
                colours: page.colours
                remaining: page.pageModel.remaining
                onClicked: page.pageModel.showMore()
            }

            EmptyState {
                visible: !!page.pageModel.emptyState.title
                width: parent.width
                colours: page.colours
                symbol: page.pageModel.emptyState.symbol || 0
                title: page.pageModel.emptyState.title || ""
                message: page.pageModel.emptyState.message || ""
                actionLabel: page.pageModel.emptyState.button || ""
                onAction: page.pageModel.clearFilters()
            }
        }
    }
}
