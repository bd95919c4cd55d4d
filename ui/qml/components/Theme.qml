// What the windows share of their look: the rem size the layouts count in,
// the radius of a fully rounded element and the font family of every text.
// Colours come from each window's own palette.
pragma Singleton
import QtQuick

QtObject {
    readonly property real rem: 16
    readonly property real fullyRounded: 9999
    readonly property string fontFamily: "Inter"
}
