// The page header's icon, title, accessory and subtitle at one progress of
// the collapse; `metrics` holds the sizes the header computed for it.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: block
    required property Palette colours
    required property var metrics
    property string title
    property Component icon
    property Component subtitle
    property Component accessory

    implicitHeight: Math.max(metrics.iconSize, texts.height)

    Loader {
        id: iconLoader
        anchors.verticalCenter: parent.verticalCenter
        width: block.metrics.iconSize
        height: block.metrics.iconSize
        sourceComponent: block.icon
    }
    Column {
        id: texts
        x: iconLoader.width + block.metrics.gap
        width: Math.max(block.width - x, 0)
        anchors.verticalCenter: parent.verticalCenter
        Row {
            spacing: 12
            Text {
                objectName: "page-title"
                width: Math.min(implicitWidth, texts.width - (accessoryLoader.item ? accessoryLoader.width + 12 : 0))
                text: block.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: block.colours.text
                font.family: Theme.fontFamily
                font.pixelSize: block.metrics.titleSize
                font.weight: Font.DemiBold
                lineHeightMode: Text.FixedHeight
                lineHeight: block.metrics.lineHeight
            }
            // The header lays out one title block per layout and shows one
            // of them: only a shown block makes the accessory, so a control
            // in it (a shield with its menu) exists once in the page.
            Loader {
                id: accessoryLoader
                anchors.verticalCenter: parent.verticalCenter
                active: block.accessory !== null && block.visible
                sourceComponent: block.accessory
            }
        }
        Item {
            visible: block.subtitle !== null
            width: texts.width
            height: block.metrics.subtitleMarginTop + block.metrics.subtitleHeight
                    + block.metrics.subtitleMarginBottom
            Item {
                y: block.metrics.subtitleMarginTop
                width: parent.width
                height: block.metrics.subtitleHeight
                clip: true
                opacity: block.metrics.subtitleOpacity
                Loader { sourceComponent: block.subtitle }
            }
        }
    }
}
