// A page under the sticky header, with the sidebar shown (`fold` 0) or
// folded away (`fold` 1); `scroll` moves its content.
import QtQuick
import Sorvanel.Controls

Rectangle {
    id: gallery
    property bool dark: false
    property real fold: 0
    property real scroll: 0
    readonly property alias page: page

    width: 760
    height: 420
    color: pal.background

    Palette { id: pal; dark: gallery.dark }

    StickyPage {
        id: page
        objectName: "sticky-page"
        anchors.fill: parent
        colours: pal
        pageId: "destinations"
        title: "Destinations"
        fold: gallery.fold
        icon: Component { Rectangle { radius: width / 4; color: pal.accent } }
        subtitle: Component {
            Text { text: "Where your apps connect to"; color: pal.text_muted; font.pixelSize: 13 }
        }
        trailing: Component {
            TextTabs { colours: pal; labels: ["All", "New"]; selected: 0 }
        }

        Repeater {
            model: 30
            Rectangle {
                required property int index
                width: parent.width
                height: 40
                color: index % 2 ? pal.card : pal.wash
                Text {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Row " + (parent.index + 1)
                    color: pal.text
                    font.pixelSize: 13
                }
            }
        }
    }
    Binding { target: page.flickable; property: "contentY"; value: gallery.scroll }
}
