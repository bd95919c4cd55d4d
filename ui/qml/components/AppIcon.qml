// The icon of an app: its own picture, overhanging its slot by a tenth on
// each side; a picture from outside its bundle on a rounded tile; or, with
// no picture, the system placeholder or the monogram of its name.
import QtQuick
import Sorvanel.Components

Item {
    id: icon

    enum Kind { InBundle, OutsideBundle, NoIcon }

    property int kind: AppIcon.NoIcon
    property var picture
    property string name
    property bool appleSystem: false
    property color fallback: "black"
    property real side: 28

    width: side
    height: side

    PictureCanvas {
        id: bundled
        visible: icon.kind === AppIcon.InBundle && valid
        x: -0.1 * icon.side
        y: -0.1 * icon.side
        width: 1.2 * icon.side
        height: 1.2 * icon.side
        bytes: icon.kind === AppIcon.InBundle ? (icon.picture ?? new ArrayBuffer(0)) : new ArrayBuffer(0)
    }

    // Only the one of the other looks that shows is made: a long list has
    // many icons, and each look is several items.
    Loader {
        sourceComponent: icon.kind === AppIcon.OutsideBundle || (icon.kind === AppIcon.InBundle && !bundled.valid)
                         ? tileLook
                         : icon.kind === AppIcon.NoIcon ? (icon.appleSystem ? systemLook : letterLook) : null
    }

    Component {
        id: tileLook
        IconTile {
            picture: icon.kind === AppIcon.OutsideBundle ? icon.picture : undefined
            name: icon.name
            colour: icon.fallback
            side: icon.side
        }
    }
    Component {
        id: systemLook
        AppleLogoIcon { side: icon.side }
    }
    Component {
        id: letterLook
        LetterTile {
            text: Widgets.initial(icon.name)
            colour: icon.fallback
            side: icon.side
        }
    }
}
