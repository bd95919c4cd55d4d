// One rule-mode choice of the rules screen.
import QtQuick
import Sorvanel.Components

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
    Shadow { visible: choice.chosen; color: Qt.rgba(0, 0, 0, 0.35); radius: choice.radius; offsetY: 1; blur: 3 }

    Row {
        id: row
        x: choice.large ? 16 : 10
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 2 * x
        spacing: choice.large ? 16 : 12
        Rectangle {
            id: badge
            width: choice.large ? 54 : 32
            height: width
            radius: width * 0.3
            color: Qt.rgba(choice.tint.r, choice.tint.g, choice.tint.b, 0.15)
            anchors.verticalCenter: parent.verticalCenter
            Glyph { anchors.centerIn: parent; width: parent.width * 0.6; height: width; name: "shield"; variant: choice.variant; color: choice.tint }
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
        Rectangle {
            id: radio
            width: 18
            height: 18
            radius: 9
            anchors.verticalCenter: parent.verticalCenter
            color: choice.chosen ? choice.tint : "transparent"
            border.width: choice.chosen ? 0 : 1.5
            border.color: Dark.textMuted
            Rectangle { visible: choice.chosen; anchors.centerIn: parent; width: 7; height: 7; radius: 3.5; color: Dark.body }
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
