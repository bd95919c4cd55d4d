// The sidebar: the pages the user opens, in a list that always scrolls by at
// least a pixel, with Settings pinned below it. The list keeps its scroll
// position for as long as the window is open.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: sidebar
    required property Palette colours
    required property QtObject appState
    readonly property QtObject view: appState.root
    readonly property var entries: view.entries

    objectName: "sidebar"
    width: 212

    ScrollHandle { id: scroll }

    Item {
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.bottom: settingsBlock.top
        VerticalScroll {
            id: pages
            objectName: "pages"
            handle: scroll
            Item {
                width: pages.width
                height: Math.max(list.implicitHeight, pages.height + 1)
                Column {
                    id: list
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: sidebar.entries.slice(0, 6)
                        SidebarEntry {
                            required property var modelData
                            colours: sidebar.colours
                            view: sidebar.view
                            entryData: modelData
                            active: sidebar.view.activeEntry === modelData.id
                            onClicked: sidebar.appState.setPage(modelData.key)
                        }
                    }
                }
            }
        }
    }
    Item {
        id: settingsBlock
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        height: 6 + settings.height
        SidebarEntry {
            id: settings
            y: 6
            colours: sidebar.colours
            view: sidebar.view
            entryData: sidebar.entries[6]
            active: sidebar.view.activeEntry === entryData.id
            onClicked: sidebar.appState.setPage(entryData.key)
        }
    }
}
