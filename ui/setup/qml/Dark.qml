// The dark palette the first-run screens always draw with, and the fixed
// colours of their building blocks.
pragma Singleton
import QtQuick

QtObject {
    readonly property color text: Qt.hsla(0, 0, 0.96, 1)
    readonly property color textMuted: Qt.hsla(0.64, 0.04, 0.6, 1)
    readonly property color hover: Qt.hsla(0.07, 0.15, 0.9, 0.055)
    readonly property color pressed: Qt.hsla(0, 0, 0, 0.16)
    readonly property color card: Qt.hsla(0, 0, 1, 0.04)
    readonly property color border: Qt.hsla(0, 0, 1, 0.07)
    readonly property color body: Qt.hsla(0.06, 0.07, 0.085, 1)
    readonly property color primaryFill: Qt.hsla(0, 0, 0.94, 1)
    readonly property color primaryHover: Qt.hsla(0, 0, 1, 1)
    readonly property color primaryPressed: Qt.hsla(0, 0, 0.78, 1)
    readonly property color primaryText: Qt.hsla(0.06, 0.1, 0.09, 1)
    readonly property color amber: Qt.hsla(0.11, 0.85, 0.66, 1)
    readonly property color green: Qt.hsla(0.38, 0.55, 0.62, 1)
    readonly property color red: Qt.hsla(0, 0.72, 0.64, 1)
    // The mock dialogs.
    readonly property color panel: Qt.hsla(0.67, 0.02, 0.19, 1)
    readonly property color panelBorder: Qt.hsla(0, 0, 1, 0.12)
    readonly property color bar: Qt.hsla(0, 0, 1, 0.16)
    readonly property color blue: Qt.hsla(0.58, 0.95, 0.52, 1)
    readonly property color quiet: Qt.hsla(0, 0, 1, 0.14)
    readonly property color ring: Qt.hsla(0.07, 0.95, 0.56, 1)
    readonly property color listRow: Qt.hsla(0, 0, 1, 0.07)
    readonly property color paneGroup: Qt.hsla(0, 0, 1, 0.02)
    readonly property color paneBorder: Qt.hsla(0, 0, 1, 0.10)
    readonly property color tile: Qt.hsla(0, 0, 0.62, 1)
    readonly property color dots: Qt.hsla(0, 0, 1, 0.75)
    readonly property string font: "Inter"
}
