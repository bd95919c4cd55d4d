// The small controls in their states: rest, hover, pressed, selected and
// disabled, in the palette it is given.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: page
    required property Palette colours
    property int clicks: 0
    property bool switchOn: false

    width: 760
    height: 520
    color: page.colours.background

    Column {
        x: 24
        y: 24
        spacing: 18

        Row {
            spacing: 16
            Repeater {
                model: ["", "hover", "pressed"]
                Button {
                    required property string modelData
                    objectName: "button-" + (modelData || "rest")
                    colours: page.colours
                    text: modelData || "Rest"
                    preview: modelData
                }
            }
            Button {
                objectName: "button-disabled"
                colours: page.colours
                text: "Disabled"
                enabled: false
            }
            Button {
                objectName: "button-live"
                colours: page.colours
                text: "Click me"
                onClicked: page.clicks++
            }
        }

        Row {
            spacing: 16
            Repeater {
                model: ["", "hover", "pressed"]
                Chip {
                    required property string modelData
                    objectName: "chip-" + (modelData || "rest")
                    colours: page.colours
                    text: "Chip " + (modelData || "rest")
                    preview: modelData
                }
            }
            TextTabs {
                objectName: "tabs"
                colours: page.colours
                labels: ["All", "New"]
                selected: 0
                previewIndex: 1
                preview: "hover"
            }
        }

        Row {
            spacing: 16
            Pill {
                objectName: "pill"
                width: 300
                colours: page.colours
                labels: ["Live", "1h", "24h"]
                selected: 1
                previewIndex: 2
                preview: "hover"
            }
            Repeater {
                model: ["", "hover", "pressed"]
                FilterButton {
                    required property string modelData
                    objectName: "filter-button-" + (modelData || "rest")
                    colours: page.colours
                    count: modelData === "" ? 0 : 12
                    preview: modelData
                }
            }
            FilterButton { objectName: "filter-button-active"; colours: page.colours; count: 2; active: true }
        }

        Row {
            spacing: 16
            Pill { objectName: "pill-one"; width: 100; colours: page.colours; labels: ["Only"]; selected: 0 }
            TextTabs { objectName: "tabs-none"; colours: page.colours; labels: ["All", "New"]; selected: 5 }
        }

        Row {
            spacing: 16
            Repeater {
                model: [["raised", ""], ["marked", ""], ["flat", ""], ["raised", "hover"], ["flat", "pressed"]]
                Segment {
                    required property var modelData
                    objectName: "segment-" + modelData[0] + "-" + (modelData[1] || "rest")
                    width: 110
                    height: 56
                    colours: page.colours
                    look: modelData[0]
                    markColor: page.colours.accent
                    preview: modelData[1]
                    Text {
                        anchors.centerIn: parent
                        text: parent.parent.look
                        color: page.colours.text
                        font.pixelSize: 13
                    }
                }
            }
        }

        Row {
            spacing: 20
            Switch { objectName: "switch-off"; colours: page.colours; on: false }
            Switch { objectName: "switch-on"; colours: page.colours; on: true }
            Switch { objectName: "switch-small"; colours: page.colours; on: true; scale_: 0.8 }
            // The live switch: its row takes the click and flips the state.
            Rectangle {
                objectName: "switch-row"
                width: 120
                height: 30
                radius: 10
                color: rowMouse.containsMouse ? page.colours.hover : "transparent"
                Switch {
                    objectName: "switch-live"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    colours: page.colours
                    on: page.switchOn
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: page.switchOn = !page.switchOn
                }
            }
            Radio { objectName: "radio-off"; colours: page.colours; chosen: false; chosenColor: "red" }
            Radio { objectName: "radio-on"; colours: page.colours; chosen: true }
        }
    }
}
