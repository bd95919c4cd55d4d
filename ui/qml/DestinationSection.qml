// One scope's destinations on a detail page: the title (with the sort tabs
// once there are more than five), the rows in the page's order, and the
// controls that show ten more or go back to five. On the Overview a row
// names the programs that used the destination; on a program's page the
// row's end holds the program's shield for that destination.
//
// Given the page's scrolling area, a row has its items only while it lies
// in the shown part of the area or within `margin` of it: every row keeps
// its place at the height it would have when built, worked out from the
// row's content and the heights of the row's texts, so the rows scrolled
// in get their items at once and nothing below them moves.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailSection {
    id: section
    required property QtObject model
    required property var part
    required property QtObject badgeColours
    property Component shield
    // The page's scrolling area; without one every row is built.
    property Flickable flickable: null
    // Whether the page's column has put the section in its place: until
    // then where the rows lie is not known and none is built.
    property bool placed: flickable === null
    property real margin: 200

    // Where the card's rows start in the scrolling area's content.
    readonly property real rowsTop: {
        let y = 4
        for (let p = card; p && flickable && p !== flickable.contentItem; p = p.parent) y += p.y
        return y
    }
    function keeps(top, height) {
        if (flickable === null)
            return true
        if (!placed)
            return false
        const from = rowsTop + top
        return from + height >= flickable.contentY - margin && from <= flickable.contentY + flickable.height + margin
    }
    // A row's height as ActivityRow lays it out: the icon or the name over
    // the amounts line, whose height is that of the amounts or of the
    // extra (the "New" badge, the 16 px chips and their "+N more").
    function rowHeight(row) {
        const chips = row.apps.length > 0
        let extra = 0
        if (row.isNew)
            extra = badgeProbe.implicitHeight
        if (chips)
            extra = Math.max(extra, 16, (row.moreApps ?? "") !== "" ? amountsProbe.implicitHeight : 0)
        return Math.max(32, nameProbe.implicitHeight + Math.max(amountsProbe.implicitHeight, extra)) + 12
    }
    // The texts whose heights the rows' heights are made of, never shown.
    Text {
        id: nameProbe
        visible: false
        text: "Ag"
        font.family: Theme.fontFamily
        font.pixelSize: 0.875 * Theme.rem
        font.weight: Font.Medium
    }
    Text {
        id: amountsProbe
        visible: false
        text: "Ag"
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
    }
    Text {
        id: badgeProbe
        visible: false
        text: "New"
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
        font.weight: Font.Medium
    }

    objectName: "destinations-" + part.scope
    title: part.title
    beside: part.info ? infoBadge : null
    trailing: part.sortTabs ? sortTabs : null

    Component {
        id: infoBadge
        InfoBadge {
            objectName: "discovery-section-info"
            colours: section.colours
            tooltip: "Discovery of nearby devices on the network, as well as DNS domain name lookups."
        }
    }
    Component {
        id: sortTabs
        TextTabs {
            objectName: "destination-sort" + section.part.scope
            colours: section.colours
            labels: ["Download", "Upload", "Recent", "Frequent"]
            selected: section.model.destinationOrder
            onChanged: index => section.model.setDestinationOrder(index)
        }
    }

    DetailCard {
        id: card
        colours: section.colours
        width: section.width
        Repeater {
            model: section.part.rows
            Item {
                id: rowSlot
                required property var modelData
                required property int index
                objectName: "destination-slot-" + section.part.scope + "-" + index
                width: parent.width
                height: (index > 0 ? 5 : 0) + section.rowHeight(modelData)
                Loader {
                    width: parent.width
                    active: section.keeps(rowSlot.y, rowSlot.height)
                    sourceComponent: rowColumn
                }
                Component {
                    id: rowColumn
                    Column {
                        width: parent.width
                        RowDivider { visible: rowSlot.index > 0; width: parent.width; dark: section.colours.dark }
                        RowMotion {
                            record: section.model.destinationMotion(section.part.scope)
                            key: rowSlot.index
                            width: parent.width
                            height: rowBox.height
                            Rectangle {
                                id: rowBox
                                objectName: "destination-" + section.part.scope + "-" + rowSlot.index
                                width: parent.width
                                height: activity.height
                                radius: 8
                                // With a shield at its end the whole row lights up; else the cell.
                                readonly property bool lit: shieldLoader.item ? rowHover.hovered : rowMouse.containsMouse
                                color: rowSlot.modelData.link && (lit || rowMouse.pressed)
                                       ? (rowMouse.pressed ? section.colours.pressed : section.colours.hover) : "transparent"
                                HoverHandler { id: rowHover }
                                ActivityRow {
                                    id: activity
                                    opacity: rowSlot.modelData.blocked === true ? 0.55 : 1
                                    objectName: rowSlot.modelData.link ? "open-destination" + rowSlot.modelData.number : ""
                                    x: 3
                                    width: rowBox.width - 3 - 11 - (shieldSlot.width > 0 ? shieldSlot.width + 0.75 * Theme.rem : 0)
                                    colours: section.colours
                                    name: rowSlot.modelData.name
                                    bytesIn: rowSlot.modelData.bytesIn
                                    bytesOut: rowSlot.modelData.bytesOut
                                    download: rowSlot.modelData.download
                                    upload: rowSlot.modelData.upload
                                    scale: section.part.scale
                                    chartColour: section.part.colour
                                    icon: Component {
                                        DestinationIcon { colours: section.colours; look: rowSlot.modelData.icon; side: 32 }
                                    }
                                    extra: rowSlot.modelData.isNew || rowSlot.modelData.apps.length > 0 ? extraRow : null
                                    Component {
                                        id: extraRow
                                        Row {
                                            spacing: 0.5 * Theme.rem
                                            NewBadge {
                                                visible: rowSlot.modelData.isNew
                                                anchors.verticalCenter: parent.verticalCenter
                                                colours: section.badgeColours
                                            }
                                            AppChips {
                                                visible: rowSlot.modelData.apps.length > 0
                                                anchors.verticalCenter: parent.verticalCenter
                                                colours: section.colours
                                                model: section.model
                                                row: rowSlot.modelData
                                            }
                                        }
                                    }
                                }
                                MouseArea {
                                    id: rowMouse
                                    anchors.fill: activity
                                    enabled: rowSlot.modelData.link
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: section.model.openDestination(section.part.scope, rowSlot.index)
                                }
                                // Where the program's shield for this destination goes: the
                                // shield reads the row from its loader. Without a rule of its
                                // own it stays faint until the row is hovered or its menu opens.
                                Item {
                                    id: shieldSlot
                                    objectName: "destination-shield-slot"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 11
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: shieldLoader.item && shieldLoader.item.visible ? shieldLoader.item.width : 0
                                    height: shieldLoader.item ? shieldLoader.item.height : 0
                                    Loader {
                                        id: shieldLoader
                                        readonly property var row: rowSlot.modelData
                                        readonly property bool rowHovered: rowHover.hovered
                                        readonly property var shieldModel: item ? item.shieldModel : null
                                        opacity: shieldModel && !shieldModel.hasRule && !shieldModel.open && !rowHovered ? 0.35 : 1
                                        sourceComponent: section.part.program && rowSlot.modelData.policy === true ? section.shield : null
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Row {
            visible: section.part.more !== "" || section.part.less
            Repeater {
                model: [
                    { text: section.part.more, k: 0, shown: section.part.more !== "" },
                    { text: "Show less", k: 1, shown: section.part.less }
                ]
                Item {
                    required property var modelData
                    visible: modelData.shown
                    objectName: "destinations" + (2 * section.part.scope + modelData.k)
                    width: visible ? moreText.implicitWidth + Theme.rem : 0
                    height: moreText.implicitHeight + 0.75 * Theme.rem
                    Text {
                        id: moreText
                        anchors.centerIn: parent
                        text: modelData.text
                        color: moreMouse.containsMouse ? section.colours.text : section.colours.text_muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.75 * Theme.rem
                    }
                    MouseArea {
                        id: moreMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: modelData.k === 0 ? section.model.showMore(section.part.scope)
                                                     : section.model.showLess(section.part.scope)
                    }
                }
            }
        }
    }
}
