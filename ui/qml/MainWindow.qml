// The main window: the translucent window base and the rounded page panel
// beside where the sidebar goes.
import QtQuick
import QtQuick.Window

Window {
    id: root
    required property QtObject colours

    objectName: "mainWindow"
    color: colours.glass
    visible: false

    Rectangle {
        objectName: "pagePanel"
        anchors.fill: parent
        anchors.margins: 8
        radius: 10
        color: root.colours.background
        border.width: 1
        border.color: root.colours.border
    }
}
