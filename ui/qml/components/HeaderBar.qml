// The sticky page's header over its scrolling content: with the sidebar
// shown the title row shrinks in place; with it folded the large title
// scrolls away and fades while a compact one slides into a 48 px bar.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: bar
    objectName: "header-bar"
    required property Palette colours
    required property StickyHeader header
    property string title
    property Component icon
    // A page of the sidebar draws its gradient tile as its icon (0 timeline,
    // 1 world map, 2 applications, 3 destinations, 4 firewall, 5 settings).
    property int tile: -1
    property Component subtitle
    property Component accessory
    property Component trailing
    readonly property var v: header.values
    readonly property Component shownIcon: icon !== null ? icon : tile >= 0 ? tileIcon : null

    Component {
        id: tileIcon
        PageTile { objectName: "page-tile"; page: bar.tile; side: parent ? parent.width : 48 }
    }

    anchors.left: parent.left
    anchors.right: parent.right
    height: v.folded ? v.barHeight : v.paddingTop + shownRow.implicitHeight + v.paddingBottom

    // The bar's look: background, bottom line and shadow.
    Item {
        anchors.fill: parent
        Shadow {
            color: Qt.rgba(0, 0, 0, bar.v.shadowAlpha)
            offsetY: 4
            blur: 12
            radius: 0
        }
        // Shaded only along its edges, and not at all while it is wholly
        // transparent (until the page scrolls under it).
        PanelBox {
            objectName: "header-background"
            visible: color.a > 0
            anchors.fill: parent
            topLeftRadius: 11
            topRightRadius: 11
            bottomLeftRadius: 0
            bottomRightRadius: 0
            color: bar.colours.at(bar.colours.background, bar.v.backgroundAlpha)
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: bar.colours.at(bar.colours.border, bar.v.lineAlpha)
        }
    }

    // Sidebar shown.
    Item {
        id: shownRow
        visible: !bar.v.folded
        x: 32
        y: bar.v.paddingTop
        width: bar.width - 64
        implicitHeight: Math.max(shownTitle.implicitHeight, shownTrailing.visible ? bar.v.trailingHeight : 0)
        height: implicitHeight
        TitleBlock {
            id: shownTitle
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (shownTrailing.visible ? shownTrailing.width + bar.v.gap : 0)
            colours: bar.colours
            metrics: bar.v.title
            title: bar.title
            icon: bar.shownIcon
            subtitle: bar.subtitle
            accessory: bar.accessory
        }
        Item {
            id: shownTrailing
            visible: bar.trailing !== null
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: shownTrailingLoader.width
            height: bar.v.trailingHeight
            Loader {
                id: shownTrailingLoader
                anchors.verticalCenter: parent.verticalCenter
                active: bar.trailing !== null && !bar.v.folded
                sourceComponent: bar.trailing
            }
        }
    }

    // Sidebar folded: the compact title in the bar...
    Item {
        visible: bar.v.folded
        anchors.fill: parent
        anchors.leftMargin: bar.v.paddingLeft
        anchors.rightMargin: 32
        Item {
            id: compactArea
            width: parent.width - (foldedTrailingBox.visible ? foldedTrailingBox.width + bar.v.gap : 0)
            height: parent.height
            TitleBlock {
                objectName: "compact-title"
                visible: bar.v.compactOpacity > 0
                x: bar.v.compactShift
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                opacity: bar.v.compactOpacity
                colours: bar.colours
                metrics: bar.header.title(1)
                title: bar.title
                icon: bar.shownIcon
                accessory: bar.v.accessoryOnLarge ? null : bar.accessory
            }
        }
        Item {
            id: foldedTrailingBox
            visible: bar.trailing !== null
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: foldedTrailing.width
            height: foldedTrailing.height
            Loader {
                id: foldedTrailing
                y: bar.v.trailingOffset
                active: bar.trailing !== null && bar.v.folded
                sourceComponent: bar.trailing
            }
        }
    }
    // ...and the large title laid over it, scrolling up and fading.
    TitleBlock {
        objectName: "large-title"
        visible: bar.v.folded && bar.v.largeOpacity > 0
        x: 32
        y: bar.v.largeTop
        width: bar.width - 32 - bar.v.largeRight
        opacity: bar.v.largeOpacity
        colours: bar.colours
        metrics: bar.header.title(0)
        title: bar.title
        icon: bar.shownIcon
        subtitle: bar.subtitle
        accessory: bar.v.accessoryOnLarge ? bar.accessory : null
    }
}
