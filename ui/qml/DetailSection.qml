// A titled section of a detail page: the 17 px title (with what goes
// beside it) over the section's content, 0.5 rem apart.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Column {
    id: section
    required property Palette colours
    property string title
    property Component trailing
    property Component beside
    default property alias content: holder.data

    spacing: 0.5 * Theme.rem

    Item {
        width: section.width
        height: Math.max(titleText.implicitHeight, trailingLoader.height, 30)
        Row {
            x: 0.25 * Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0.5 * Theme.rem
            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                text: section.title
                color: section.colours.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.Medium
            }
            Loader { anchors.verticalCenter: parent.verticalCenter; sourceComponent: section.beside }
        }
        Loader {
            id: trailingLoader
            anchors.right: parent.right
            anchors.rightMargin: 0.25 * Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: section.trailing
        }
    }
    Column {
        id: holder
        width: section.width
        spacing: 0.5 * Theme.rem
    }
}
