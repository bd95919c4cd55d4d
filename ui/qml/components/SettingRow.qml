// A labelled row of the settings, rule-default and setup pages: an icon, the
// title and an optional description, and an optional trailing element.
import QtQuick
import Sorvanel.Components

Rectangle {
    id: row

    required property QtObject colours
    property Component icon
    property string title
    property string description
    property Component trailing

    radius: 8
    color: "transparent"
    implicitHeight: Math.max(48, texts.implicitHeight + 2 * 0.25 * Theme.rem)

    Loader {
        id: iconSlot
        x: 0.5 * Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.icon
    }

    Column {
        id: texts
        anchors.left: iconSlot.right
        anchors.leftMargin: iconSlot.width > 0 ? 0.75 * Theme.rem : 0
        anchors.right: trailingSlot.left
        anchors.rightMargin: trailingSlot.width > 0 ? 12 : 0
        anchors.verticalCenter: parent.verticalCenter

        Text {
            width: parent.width
            text: row.title
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 0.875 * Theme.rem
            font.weight: Font.Medium
        }
        Text {
            width: parent.width
            visible: row.description.length > 0
            text: row.description
            wrapMode: Text.Wrap
            color: row.colours.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 0.75 * Theme.rem
        }
    }

    Loader {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 0.5 * Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        active: row.trailing !== null
        sourceComponent: row.trailing
    }
}
