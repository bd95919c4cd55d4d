// The button that folds the sidebar away or shows it again, beside the
// window's title-bar buttons.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: button
    required property Palette colours
    required property QtObject view
    readonly property bool hovered: mouse.containsMouse
    readonly property var look: view.foldButtonLook(colours.dark, mouse.containsMouse, mouse.pressed)

    objectName: "fold-sidebar"
    width: 28
    height: 28
    opacity: look.opacity

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: button.look.background
    }
    VectorSymbol {
        anchors.centerIn: parent
        width: 16
        height: 16
        kind: 11
        color: button.colours.text_muted
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.view.toggleFold()
    }
    // Beside the button and ending above its bottom edge: above the button
    // there is no room, and from just under it the page's title lies while
    // the sidebar is folded.
    Tooltip {
        objectName: "fold-tooltip"
        x: button.width + 6
        y: -3
        colours: button.colours
        target: button
        text: button.view.foldTooltip
    }
}
