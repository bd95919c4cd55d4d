// A page under the sticky header, with the sidebar shown (`fold` 0) or
// folded away (`fold` 1); `scroll` moves its content.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: gallery
    required property Palette colours
    property real fold: 0
    property real scroll: 0
    readonly property alias page: page

    width: 760
    height: 420
    color: gallery.colours.background

    StickyPage {
        id: page
        objectName: "sticky-page"
        anchors.fill: parent
        colours: gallery.colours
        pageId: "destinations"
        title: "Destinations"
        fold: gallery.fold
        icon: Component { Rectangle { radius: width / 4; color: gallery.colours.accent } }
        subtitle: Component {
            Text { text: "Where your apps connect to"; color: gallery.colours.text_muted; font.pixelSize: 13 }
        }
        trailing: Component {
            TextTabs { colours: gallery.colours; labels: ["All", "New"]; selected: 0 }
        }

        Repeater {
            model: 30
            Rectangle {
                required property int index
                width: parent.width
                height: 40
                color: index % 2 ? gallery.colours.card : gallery.colours.wash
                Text {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Row " + (parent.index + 1)
                    color: gallery.colours.text
                    font.pixelSize: 13
                }
            }
        }
    }
    Binding { target: page.flickable; property: "contentY"; value: gallery.scroll }
}
