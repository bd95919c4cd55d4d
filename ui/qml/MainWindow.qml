// The main window: the translucent window base, the rounded page panel
// beside where the sidebar goes, and the page shown in it. Alt+Left and
// Alt+Right move back and forward through the visited pages.
import QtQuick
import QtQuick.Window

Window {
    id: root
    required property QtObject colours
    required property QtObject appState

    objectName: "mainWindow"
    color: colours.glass
    visible: false

    Shortcut {
        sequence: "Alt+Left"
        context: Qt.ApplicationShortcut
        onActivated: root.appState.goBack()
    }
    Shortcut {
        sequence: "Alt+Right"
        context: Qt.ApplicationShortcut
        onActivated: root.appState.goForward()
    }

    Rectangle {
        objectName: "pagePanel"
        anchors.fill: parent
        anchors.margins: 8
        radius: 10
        color: root.colours.background
        border.width: 1
        border.color: root.colours.border

        Loader {
            objectName: "pageLoader"
            anchors.fill: parent
            source: root.appState.pageSource
            onLoaded: {
                if (item.hasOwnProperty("appState")) item.appState = root.appState
                if (item.hasOwnProperty("colours")) item.colours = root.colours
                if (item.hasOwnProperty("pageModel")) item.pageModel = Qt.binding(() => root.appState.pageModel)
            }
        }
    }
}
