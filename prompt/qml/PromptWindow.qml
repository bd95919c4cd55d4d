// The popup window: transparent, with the question card at its fixed place
// (left 150, top 170) and, while one is open, a menu above it. The Escape
// key closes the open menu, or else dismisses the question, wherever the
// keyboard focus is; the arrow keys and Return work the open menu.
import QtQuick
import QtQuick.Window
import Sorvanel.Prompt

Window {
    id: popupWindow

    property PromptView view: null
    readonly property bool menuOpen: view !== null && view.menuOpen

    width: 600
    height: 564
    color: "transparent"

    // A click on another window, which takes the focus away, closes the
    // menu as well.
    onActiveChanged: if (!active && popupWindow.view) popupWindow.view.closeMenu()

    Shortcut {
        sequence: "Escape"
        context: Qt.ApplicationShortcut
        onActivated: if (popupWindow.view) popupWindow.view.escape()
    }
    Shortcut {
        sequence: "Up"
        context: Qt.ApplicationShortcut
        enabled: popupWindow.menuOpen
        onActivated: popupWindow.view.menuUp()
    }
    Shortcut {
        sequence: "Down"
        context: Qt.ApplicationShortcut
        enabled: popupWindow.menuOpen
        onActivated: popupWindow.view.menuDown()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        context: Qt.ApplicationShortcut
        enabled: popupWindow.menuOpen
        onActivated: popupWindow.view.menuReturn()
    }

    Item {
        anchors.fill: parent
        focus: true

        Loader {
            x: 150
            y: 170
            active: popupWindow.view !== null
            sourceComponent: Card {
                view: popupWindow.view
                popup: popupWindow
            }
        }

        // While a menu is open, a press anywhere else closes it.
        MouseArea {
            anchors.fill: parent
            visible: popupWindow.menuOpen
            hoverEnabled: true
            onPressed: popupWindow.view.closeMenu()
        }

        Loader {
            active: popupWindow.menuOpen
            sourceComponent: ChoiceMenu { view: popupWindow.view }
        }
    }
}
