// One rule-mode choice of the rules screen.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Rectangle {
    id: choice
    property int mode: 0
    property string title
    property color tint: Dark.amber
    property int variant: 2
    property bool large: false
    property bool chosen: false
    signal picked()

    objectName: title
    implicitHeight: row.implicitHeight + 2 * (large ? 16 : 10)
    radius: large ? 16 : 12
    border.width: 1
    border.color: chosen ? Qt.rgba(tint.r, tint.g, tint.b, large ? 0.9 : 0.6) : Dark.border
    color: chosen ? Qt.rgba(tint.r, tint.g, tint.b, 0.13) : area.containsMouse ? Qt.tint(Dark.card, Dark.hover) : Dark.card
    // The first-run screens always draw in the dark palette.
    Palette { id: darkColours; dark: true }
    Shadows { layers: choice.chosen ? darkColours.controlShadow : []; radius: choice.radius }

    Row {
        id: row
        x: choice.large ? 16 : 10
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 2 * x
        spacing: choice.large ? 16 : 12
        SymbolBadge {
            id: badge
            side: choice.large ? 54 : 32
            kind: 17
            variant: choice.variant
            colour: choice.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: parent.width - badge.width - radio.width - 2 * row.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Row {
                spacing: 8
                Text {
                    text: choice.title
                    font.family: Dark.font; font.weight: Font.DemiBold
                    font.pixelSize: choice.large ? 19 : 14
                    color: Dark.text
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    visible: choice.large
                    width: pill.implicitWidth + 12
                    height: 17
                    radius: 5
                    color: Qt.rgba(choice.tint.r, choice.tint.g, choice.tint.b, 0.2)
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        id: pill
                        anchors.centerIn: parent
                        text: "Recommended"
                        font.family: Dark.font; font.pixelSize: 11; font.weight: Font.Medium
                        color: choice.tint
                    }
                }
            }
            Text {
                visible: choice.large
                text: "Asks about new apps, a few at a time.\nTrusted apps are allowed by default."
                font.family: Dark.font; font.pixelSize: 14
                lineHeight: 19; lineHeightMode: Text.FixedHeight
                color: Dark.textMuted
            }
        }
        Radio {
            id: radio
            colours: darkColours
            chosen: choice.chosen
            chosenColor: choice.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: choice.picked()
    }
}
