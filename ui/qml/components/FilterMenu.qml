// The filter button and the panel that drops from it. `open` belongs to the
// owner: the menu asks for changes through `openChanged` intents and shows
// the panel while the owner keeps it open.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components
import QtQuick.Controls.Basic as Basic

FilterButton {
    id: menu
    property bool open: false
    property var options: []
    property Component header: null
    signal requestOpen(bool open)
    signal toggled(int index)
    signal cleared()

    count: ListRules.countOn(options)
    active: open
    onClicked: requestOpen(!open)

    // Escape closes the open menu wherever the keyboard focus is (the
    // popup's own Escape would need the focus).
    Shortcut {
        sequence: "Escape"
        enabled: menu.open
        onActivated: menu.requestOpen(false)
    }

    Basic.Popup {
        // The menu sits at the end of its toolbar: the panel opens toward
        // the page, its right edge under the button's.
        x: menu.width - width
        y: menu.height + 6
        padding: 0
        background: null
        visible: menu.open
        closePolicy: Basic.Popup.CloseOnPressOutsideParent
        onClosed: if (menu.open) menu.requestOpen(false)
        // The panel is made each time the menu opens, so that it drops in
        // then; a closed menu holds no panel and runs no animation.
        contentItem: Loader {
            active: menu.open
            sourceComponent: FilterPanel {
                colours: menu.colours
                options: menu.options
                header: menu.header
                onToggled: index => menu.toggled(index)
                onCleared: menu.cleared()
            }
        }
    }
}
