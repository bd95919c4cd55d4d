// The popup window: transparent, with the question card at its fixed place
// (left 150, top 170). The Escape key dismisses the question wherever the
// keyboard focus is.
import QtQuick
import QtQuick.Window
import Sorvanel.Prompt

Window {
    id: popupWindow

    property PromptView view: null

    width: 600
    height: 564
    color: "transparent"

    Shortcut {
        sequence: "Escape"
        context: Qt.ApplicationShortcut
        onActivated: if (popupWindow.view) popupWindow.view.dismiss()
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
    }
}
