// A page that scrolls under a header which collapses into a translucent bar.
// The body stacks under room reserved for the expanded header. On a list
// page, scrolling asks the owner to close its open menu.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: page
    required property Palette colours
    property string pageId
    property string title
    property Component icon
    property Component subtitle
    property Component accessory
    property Component trailing
    property real fold: 0
    property bool menuOpen: false
    default property alias body: bodyColumn.data
    readonly property alias header: header
    readonly property alias flickable: flick
    readonly property alias bodyArea: bodyColumn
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

    Flickable {
        id: flick
        objectName: page.pageId
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        onContentYChanged: if (page.menuOpen) page.closeMenu()

        Column {
            id: content
            width: flick.width
            TapHandler { onPressedChanged: if (pressed) page.backgroundPressed() }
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
        subtitle: page.subtitle
        accessory: page.accessory
        trailing: page.trailing
    }
}
