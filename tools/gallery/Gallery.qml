// The gallery window: the page names along the top, the chosen page below,
// all in the palette of the appearance.
import QtQuick
import Sorvanel.Components

Window {
    id: gallery

    required property var pages
    property bool dark: false
    property int current: 0

    title: "Sorvanel widgets"
    width: 1040
    height: 760
    color: colours.background

    Palette { id: colours; dark: gallery.dark }

    Row {
        id: names
        x: 16
        y: 12
        spacing: 16

        Repeater {
            model: gallery.pages
            Text {
                required property string modelData
                required property int index
                text: modelData
                color: index === gallery.current ? colours.text : colours.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: index === gallery.current ? Font.DemiBold : Font.Normal
                TapHandler { onTapped: gallery.current = index }
            }
        }
    }

    Loader {
        id: page
        objectName: "page"
        anchors.top: names.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }

    function load() {
        page.setSource(Qt.resolvedUrl("pages/" + gallery.pages[gallery.current] + ".qml"), { colours: colours })
    }
    onCurrentChanged: load()
    Component.onCompleted: load()
}
