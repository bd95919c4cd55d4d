// The open pop-up menu of the card, drawn in the card's theme: a rounded
// panel with its shadow, one entry per choice with a check mark on the
// chosen one and the highlighted entry tinted. The view places it, keeps
// its entries and highlight and takes the pointer's moves and clicks.
import QtQuick
import Sorvanel.Components
import Sorvanel.Prompt

Box {
    id: menu

    required property PromptView view
    readonly property var colours: view.palette

    objectName: "menu"
    x: view.menuBox.x
    y: view.menuBox.y
    width: view.menuBox.width
    height: view.menuBox.height
    radius: view.menuRadius
    color: colours[6]
    borderWidth: 1
    borderColor: colours[11]

    Shadow { color: menu.colours[10]; radius: menu.radius; offsetY: 4; blur: 14 }

    Repeater {
        model: menu.view.menuEntries
        Item {
            id: entry
            required property var modelData
            required property int index
            readonly property bool highlighted: menu.view.menuHighlight === index

            objectName: "choice-" + modelData.text
            x: 4
            y: menu.view.menuPadding + index * menu.view.menuEntryHeight
            width: menu.width - 8
            height: menu.view.menuEntryHeight

            Box {
                anchors.fill: parent
                radius: 6
                color: entry.highlighted ? menu.colours[15] : "transparent"
            }
            Symbol {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                name: "check"
                visible: entry.modelData.checked
                color: menu.colours[12]
            }
            Text {
                x: 26
                width: parent.width - x - 8
                anchors.verticalCenter: parent.verticalCenter
                text: entry.modelData.text
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: menu.colours[12]
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onPositionChanged: mouse => {
            const p = mapToItem(null, mouse.x, mouse.y)
            menu.view.menuPointer(p.x, p.y)
        }
        onExited: menu.view.menuPointer(-1, -1)
        onClicked: mouse => {
            const p = mapToItem(null, mouse.x, mouse.y)
            menu.view.menuClick(p.x, p.y)
        }
    }
}
