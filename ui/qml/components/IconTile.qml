// A picture clipped to a rounded tile, or the monogram of the name in the
// colour when there is no picture or it does not pass the checks.
import QtQuick
import Sorvanel.Components

Item {
    id: tile

    property var picture        // encoded bytes, or nothing
    property string name
    property color colour: "black"
    property real side: 28
    readonly property bool showsPicture: canvas.valid

    width: side
    height: side

    PictureCanvas {
        id: canvas
        anchors.fill: parent
        visible: valid
        bytes: tile.picture ?? new ArrayBuffer(0)
        radius: Widgets.tileRadius(tile.side)
        // The shadow is made only for a picture that shows: most tiles of a
        // long list show the monogram instead.
        Loader {
            anchors.fill: parent
            z: -1
            active: canvas.valid
            sourceComponent: Component { IconShadow { radius: canvas.radius } }
        }
    }

    LetterTile {
        visible: !canvas.valid
        text: Widgets.initial(tile.name)
        colour: tile.colour
        side: tile.side
    }
}
