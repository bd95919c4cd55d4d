// What the three detail pages share: the palettes of the window's
// appearance, the page's model told that appearance, and the sticky page
// with the time-window pill at the end of its header.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: base
    property QtObject appState
    property QtObject pageModel
    property QtObject colours
    property string pageId
    property string title: pageModel ? pageModel.title : ""
    property Component icon
    property Component subtitle
    property Component accessory
    readonly property alias page: sticky
    // Before its data arrives a page shows nothing, or with this set (the
    // Overview) its header without the time-window pill.
    property bool headerBeforeData: false
    readonly property bool dataLoaded: pageModel !== null && pageModel.loaded
    default property alias body: sticky.body

    // The window's palette; a page made without a window draws in its own.
    readonly property QtObject pal: colours ? colours : ownColours
    readonly property QtObject pagePalette: pal
    readonly property QtObject badgePalette: pal
    Palette { id: ownColours; dark: false }
    Binding { target: base.pageModel; property: "dark"; value: pal.dark; when: base.pageModel !== null }

    // Each visit keeps its scroll: the page scrolls back there when it shows
    // the visit, as soon as the body is tall enough, and tells the model
    // where it is after that.
    property real pendingScroll: -1
    function restoreScroll() {
        pendingScroll = pageModel ? pageModel.scrollY : 0
        applyScroll()
    }
    function applyScroll() {
        if (pendingScroll < 0)
            return
        const flick = sticky.flickable
        const most = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.min(pendingScroll, most)
        if (most >= pendingScroll)
            pendingScroll = -1
    }
    Component.onCompleted: restoreScroll()
    onPageModelChanged: restoreScroll()
    Connections {
        target: base.pageModel
        function onVisitChanged() { base.restoreScroll() }
    }
    Connections {
        target: sticky.flickable
        function onContentHeightChanged() { base.applyScroll() }
        function onMovementStarted() { base.pendingScroll = -1 }
        function onContentYChanged() {
            if (base.pendingScroll < 0 && base.pageModel)
                base.pageModel.scrollY = sticky.flickable.contentY
        }
    }

    StickyPage {
        id: sticky
        anchors.fill: parent
        colours: pal
        pageId: base.pageId
        fold: base.appState && base.appState.root ? base.appState.root.foldProgress : 0
        title: base.title
        icon: base.icon
        subtitle: base.subtitle
        accessory: base.accessory
        visible: base.dataLoaded || base.headerBeforeData
        trailing: base.dataLoaded ? timePill : null
    }
    Component {
        id: timePill
        Pill {
            objectName: "time-window"
            colours: pal
            labels: ["15m", "1h", "24h", "7d", "30d"]
            selected: base.pageModel ? base.pageModel.windowTab : -1
            onChanged: index => base.pageModel.setWindowTab(index)
        }
    }
}
