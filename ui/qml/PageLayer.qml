// One layer of the page area: in place when no swipe is drawn, else at the
// left offset and clip width the swipe stage gives it. The sliding layer
// draws the page background with a shadow on its leading edge, and its page
// keeps the stage's full width instead of being squeezed.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: pageLayer
    property var place: null    // {left, width, innerWidth, sliding}; null in place
    required property Palette colours
    default property alias content: inner.data
    readonly property bool sliding: place !== null && place.sliding

    x: place === null ? 0 : place.left
    width: place === null ? parent.width : place.width
    height: parent.height

    Rectangle {
        anchors.fill: parent
        visible: pageLayer.sliding
        radius: 11
        color: pageLayer.colours.background
        Shadow {
            radius: 11
            offsetX: -3
            blur: 12
            color: Qt.rgba(0, 0, 0, pageLayer.colours.dark ? 0.28 : 0.14)
        }
    }
    Item {
        anchors.fill: parent
        clip: pageLayer.place !== null
        Item {
            id: inner
            width: pageLayer.place === null ? pageLayer.width : pageLayer.place.innerWidth
            height: parent.height
        }
    }
}
