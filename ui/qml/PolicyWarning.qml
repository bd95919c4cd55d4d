// The warning sign beside a shield, with its text as a hover tooltip.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: warning

    required property QtObject colours
    property string text

    objectName: "policy-warning"
    implicitWidth: 14
    implicitHeight: 14

    VectorSymbol {
        anchors.fill: parent
        kind: 13
        color: warning.colours.text_muted
    }
    readonly property bool hovered: hover.hovered
    HoverHandler { id: hover }
    Tooltip { colours: warning.colours; target: warning; text: warning.text }
}
