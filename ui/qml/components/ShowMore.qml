// The row under a list that reveals more rows, never announcing more than 50.
import QtQuick
import Sorvanel.Components

Item {
    id: row

    required property QtObject colours
    property int remaining: 0
    readonly property bool hovered: hover.hovered
    readonly property alias text: label.text

    signal clicked()

    implicitWidth: label.implicitWidth + 2 * 0.5 * Theme.rem
    implicitHeight: label.implicitHeight + 2 * 0.375 * Theme.rem

    Text {
        id: label
        x: 0.5 * Theme.rem
        y: 0.375 * Theme.rem
        text: Widgets.showMoreText(row.remaining)
        color: row.hovered ? row.colours.text : row.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.clicked() }
}
