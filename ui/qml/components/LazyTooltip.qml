// A hover tooltip that is made only while its target is hovered, for the
// rows of long lists: a row carries several tooltips, each a popup with its
// shadowed box, which cost more to make than the row's own cells, and
// nearly none of them is ever shown. It shows and hides as Tooltip does.
import QtQuick
import Sorvanel.Components

Loader {
    id: lazy
    required property Palette colours
    property Item target
    property string text

    active: target !== null && target.hovered === true
    sourceComponent: Component {
        Tooltip {
            colours: lazy.colours
            target: lazy.target
            text: lazy.text
        }
    }
}
