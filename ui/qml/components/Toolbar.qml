// The bar above a list: the search field with the count, then the list's
// tabs and its filter popover (given by the list).
import QtQuick
import Sorvanel.Components

Item {
    id: bar

    required property QtObject colours
    property string countText
    property alias searchText: input.text
    // What the empty search field says it looks through.
    property string placeholder
    readonly property alias input: input
    readonly property bool focused: input.activeFocus
    property Component tabs
    property Component filter

    implicitHeight: 34

    Loader {
        id: filterSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        active: bar.filter !== null
        sourceComponent: bar.filter
    }
    Loader {
        id: tabsSlot
        anchors.right: filterSlot.left
        anchors.rightMargin: filterSlot.width > 0 ? 0.5 * Theme.rem : 0
        anchors.verticalCenter: parent.verticalCenter
        active: bar.tabs !== null
        sourceComponent: bar.tabs
    }

    Box {
        id: field
        anchors.left: parent.left
        anchors.right: tabsSlot.left
        anchors.rightMargin: tabsSlot.width > 0 ? 0.5 * Theme.rem : 0
        height: 34
        radius: height / 2
        color: bar.colours.control
        borderWidth: 1
        borderColor: bar.focused ? Widgets.at(bar.colours.badgeAccent, 0.7) : bar.colours.controlBorder

        Shadow { color: bar.colours.highlight; radius: field.radius; offsetY: 1; inset: true }
        Shadow {
            color: Qt.rgba(0, 0, 0, bar.colours.dark ? 0.25 : 0.06)
            radius: field.radius
            offsetY: 1
            blur: 3
        }

        // A press on the field stays with it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: input.forceActiveFocus()
        }

        VectorSymbol {
            id: magnifier
            x: 0.75 * Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            kind: 0
            color: bar.focused ? bar.colours.text : bar.colours.textMuted
        }
        Text {
            id: count
            anchors.right: parent.right
            anchors.rightMargin: 0.75 * Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            text: bar.countText
            color: bar.colours.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 0.75 * Theme.rem
        }
        Text {
            objectName: "search-placeholder"
            visible: input.text === "" && !input.preeditText
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            text: bar.placeholder
            elide: Text.ElideRight
            color: bar.colours.textMuted
            font: input.font
        }
        TextInput {
            id: input
            objectName: "search"
            anchors.left: magnifier.right
            anchors.leftMargin: 0.5 * Theme.rem
            anchors.right: count.left
            anchors.rightMargin: 0.5 * Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            selectByMouse: true
            color: bar.colours.text
            selectionColor: Widgets.at(bar.colours.badgeAccent, 0.3)
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}
