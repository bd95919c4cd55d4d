// What the windows share of their look: the rem size the layouts count in
// and the radius of a fully rounded element. Colours come from each
// window's own palette.
pragma Singleton
import QtQuick

QtObject {
    readonly property real rem: 16
    readonly property real fullyRounded: 9999
}
