// A page that scrolls under a header which collapses into a translucent bar.
// The body stacks under room reserved for the expanded header. On a list
// page, scrolling asks the owner to close its open menu.
import QtQuick
import QtQuick.Window
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: page
    required property Palette colours
    property string pageId
    property string title
    property Component icon
    property int tile: -1
    property Component subtitle
    property Component accessory
    property Component trailing
    property real fold: 0
    property bool menuOpen: false
    default property alias body: bodyColumn.data
    readonly property alias header: header
    readonly property alias flickable: flick
    readonly property alias bodyArea: bodyColumn
    // Where the page keeps its scroll from visit to visit (the window's
    // state object, by the page id); none for a page that keeps its own.
    property QtObject scrollStore: null
    signal closeMenu()
    // A press on the page where nothing in front takes it.
    signal backgroundPressed()

    StickyHeader {
        id: header
        offset: flick.contentY
        maxOffset: flick.contentHeight - flick.height
        fold: page.fold
        dark: page.colours.dark
        hasTrailing: page.trailing !== null
    }

    // A later visit scrolls back to where the last one was left, as soon as
    // the body is tall enough.
    property real pendingScroll: -1
    function applyScroll() {
        if (pendingScroll < 0)
            return
        const most = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.min(pendingScroll, most)
        if (most >= pendingScroll)
            pendingScroll = -1
    }
    function restoreScroll() {
        if (!scrollStore)
            return
        pendingScroll = scrollStore.scrollOf(pageId)
        applyScroll()
    }
    Component.onCompleted: restoreScroll()
    onScrollStoreChanged: restoreScroll()

    Flickable {
        id: flick
        objectName: page.pageId
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        // Pulled past either end the body stretches, by at most 36 px, and
        // springs back; the scroll itself stops at the ends.
        boundsBehavior: Flickable.DragAndOvershootBounds
        boundsMovement: Flickable.StopAtBounds
        clip: true
        onContentYChanged: {
            if (page.menuOpen) page.closeMenu()
            if (page.scrollStore && page.pendingScroll < 0) page.scrollStore.setScrollOf(page.pageId, contentY)
        }
        onContentHeightChanged: page.applyScroll()
        onHeightChanged: page.applyScroll()
        onMovementStarted: page.pendingScroll = -1

        // A click at the end of the body settles nothing.
        ScrollRest { flickable: flick }

        Column {
            id: content
            objectName: "page-content"
            width: flick.width
            // At least as tall as the page, so that a press below a short
            // body lands on it too.
            height: Math.max(implicitHeight, flick.height)
            transform: Translate { y: -Widgets.stretch(flick.verticalOvershoot) }
            // Presses that nothing in front takes: they take the keyboard
            // focus away from a search field.
            TapHandler {
                onPressedChanged: {
                    if (!pressed)
                        return
                    page.backgroundPressed()
                    if (page.Window.activeFocusItem)
                        page.Window.activeFocusItem.focus = false
                }
            }
            Item { objectName: "header-space"; width: 1; height: header.space }
            Column {
                id: bodyColumn
                x: 32
                width: content.width - 64
                bottomPadding: 32
            }
        }
    }

    HeaderBar {
        colours: page.colours
        header: header
        title: page.title
        icon: page.icon
        tile: page.tile
        subtitle: page.subtitle
        accessory: page.accessory
        trailing: page.trailing
    }
}
