// The traffic block that opens a detail page's body: "Now" over the live
// view on the left, and the window's title over the traffic card with its
// totals and chart taking the rest of the width.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: block
    required property Palette colours
    required property QtObject model
    property var traffic: model ? model.traffic : ({})
    property Component live

    height: nowColumn.height

    DetailSection {
        id: nowColumn
        colours: block.colours
        width: 280
        title: "Now"
        Item {
            objectName: "live-slot"
            width: 280
            height: 248
            // The live view's surface until a live view is given.
            Card { anchors.fill: parent; colours: block.colours; visible: block.live === null }
            Loader { anchors.fill: parent; sourceComponent: block.live }
        }
    }

    DetailSection {
        x: nowColumn.width + Theme.rem
        width: block.width - x
        colours: block.colours
        title: block.model ? block.model.windowLabel : ""
        Card {
            objectName: "traffic-card"
            colours: block.colours
            width: parent.width
            height: 248
            Column {
                x: 1.25 * Theme.rem
                y: 1.25 * Theme.rem
                width: parent.width - 2.5 * Theme.rem
                spacing: 0.75 * Theme.rem
                Row {
                    height: 20
                    spacing: 0.75 * Theme.rem
                    Repeater {
                        model: [
                            { kind: 14, colour: block.traffic.accent, text: block.traffic.downloadTotal, id: "download-total" },
                            { kind: 15, colour: block.traffic.uploadColour, text: block.traffic.uploadTotal, id: "upload-total" }
                        ]
                        Row {
                            required property var modelData
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 0.25 * Theme.rem
                            VectorSymbol {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 11
                                height: 11
                                kind: modelData.kind
                                color: modelData.colour ?? "transparent"
                            }
                            Text {
                                objectName: modelData.id
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text ?? ""
                                color: block.colours.text_muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 0.875 * Theme.rem
                            }
                        }
                    }
                }
                TrafficChart {
                    width: parent.width
                    colours: block.colours
                    model: block.model
                    columns: block.traffic.columns ?? []
                    accent: block.traffic.accent ?? "transparent"
                }
            }
        }
    }
}
