// A pop-up menu of choices, each with its text, its check mark and the
// action it dispatches.
import QtQuick
import QtQuick.Controls.Basic

Menu {
    id: menu

    required property var colours
    property var choices: []

    Repeater {
        model: menu.choices
        MenuItem {
            required property var modelData
            objectName: "choice-" + modelData.text
            text: modelData.text
            checkable: true
            checked: modelData.checked
            onTriggered: modelData.choose()
        }
    }
}
