// The shield of one policy target (or one stored rule's row): a labelled or
// icon-only button in the colour of what happens to the target, and the
// menu of choices it opens. Which menu is open lives in the state object,
// so opening this one closes any other.
import QtQuick
import QtQuick.Controls.Basic as Basic
import Sorvanel.App
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: shield

    required property QtObject colours
    property QtObject appState
    property var target: ({})
    property int ruleId: 0
    property bool compact: false

    readonly property alias shieldModel: shieldState
    readonly property bool hovered: hover.hovered

    visible: shieldState.available
    implicitWidth: compact ? 32 : row.implicitWidth + 8 + 10 + 2
    implicitHeight: compact ? 32 : 26
    width: implicitWidth
    height: implicitHeight
    objectName: compact ? "policy-icon" : "policy-button"

    ShieldState {
        id: shieldState
        appState: shield.appState
        target: shield.target
        ruleId: shield.ruleId
        compact: shield.compact
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: shieldState.background
        border.width: shield.compact ? 0 : 1
        border.color: shieldState.border
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        VectorSymbol {
            anchors.verticalCenter: parent.verticalCenter
            width: shield.compact ? 20 : 16
            height: width
            kind: 17
            variant: shieldState.mark
            color: shieldState.colour
        }
        Text {
            visible: !shield.compact
            anchors.verticalCenter: parent.verticalCenter
            text: shieldState.label
            color: shieldState.colour
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: shieldState.setOpen(!shieldState.open) }

    LazyTooltip { colours: shield.colours; target: shield; text: shieldState.tooltip }

    // Escape closes the open menu wherever the keyboard focus is (the
    // popup's own Escape would need the focus).
    Shortcut {
        sequence: "Escape"
        enabled: menu.opened
        onActivated: shieldState.setOpen(false)
    }

    Basic.Popup {
        id: menu
        objectName: "policy-menu"
        y: shield.height + 4
        x: Math.min(0, shield.width - width)
        width: 240
        padding: 6
        visible: shieldState.open
        closePolicy: Basic.Popup.CloseOnPressOutsideParent
        onClosed: shieldState.setOpen(false)
        // The menu's box and choices are made while it is open: a program's
        // page has a shield on every destination row, and the menus are
        // seldom opened.
        background: Loader {
            active: shieldState.open
            sourceComponent: Rectangle {
                radius: 16
                color: shield.colours.surface
                border.width: 1
                border.color: shield.colours.border
                Shadows { layers: shield.colours.popoverShadow; radius: 16 }
            }
        }
        contentItem: Loader {
            active: shieldState.open
            sourceComponent: Column {
                spacing: 2
                Repeater {
                    model: shieldState.choices
                    delegate: Rectangle {
                        id: choice
                        required property var modelData
                        required property int index
                        objectName: "policy-choice-" + index
                        width: 228
                        height: 30
                        radius: 10
                        color: tap.pressed ? shield.colours.pressed : over.hovered ? shield.colours.hover : "transparent"
                        VectorSymbol {
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            kind: 17
                            variant: choice.modelData.mark
                            color: choice.modelData.colour
                        }
                        Text {
                            x: 34
                            width: parent.width - x - 28
                            anchors.verticalCenter: parent.verticalCenter
                            text: choice.modelData.label
                            elide: Text.ElideRight
                            color: shield.colours.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                        Text {
                            visible: choice.modelData.chosen
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: "✓"
                            color: shield.colours.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        HoverHandler { id: over; cursorShape: Qt.PointingHandCursor }
                        TapHandler { id: tap; onTapped: shieldState.choose(choice.index) }
                    }
                }
            }
        }
    }
}
