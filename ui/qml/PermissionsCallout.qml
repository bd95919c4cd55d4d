// The warning over the Overview when a permission is missing or a part of
// the system is not running, with a button to the Settings page.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: callout
    required property Palette colours
    property var texts: ({})
    signal openSettings()

    readonly property color tone: texts.amber ? Qt.hsla(0.11, 0.85, colours.dark ? 0.60 : 0.45, 1)
                                              : Qt.hsla(0.0, 0.75, colours.dark ? 0.62 : 0.50, 1)
    objectName: "permissions-callout"
    height: Math.max(texts_.implicitHeight, button.height) + 2 * 0.875 * Theme.rem
    radius: 12
    color: colours.at(tone, 0.12)
    border.width: 1
    border.color: colours.at(tone, 0.35)

    VectorSymbol {
        id: mark
        x: Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        kind: 13
        color: callout.tone
    }
    Column {
        id: texts_
        x: mark.x + mark.width + 0.75 * Theme.rem
        width: button.x - x - Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            text: callout.texts.title ?? ""
            color: callout.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 0.875 * Theme.rem
            font.weight: Font.Medium
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: callout.texts.message ?? ""
            color: callout.colours.text_muted
            font.family: Theme.fontFamily
            font.pixelSize: 0.8125 * Theme.rem
        }
    }
    Button {
        id: button
        objectName: "open-settings"
        colours: callout.colours
        text: "Settings"
        x: callout.width - width - Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        onClicked: callout.openSettings()
    }
}
