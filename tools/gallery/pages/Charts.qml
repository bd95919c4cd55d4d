// The mirrored activity chart with its edge cases, and the callout notch.
import QtQuick
import Sorvanel.Components

Column {
    id: page

    required property QtObject colours
    readonly property var cases: [
        { label: "traffic", max: 1000000, down: [0, 200, 4000, 90000, 1000000, 30000, 800, 60000, 5000, 0],
          up: [0, 20, 300, 8000, 2000, 100000, 50, 3000, 700, 10] },
        { label: "max 0, all 0: midline only", max: 0, down: [0, 0, 0, 0], up: [0, 0, 0, 0] },
        { label: "a single bucket: midline only", max: 100, down: [100], up: [100] },
        { label: "1 byte of 1,000,000", max: 1000000, down: [1, 1, 1, 1, 1], up: [0, 1, 0, 1, 0] },
        { label: "above the maximum: full height", max: 100, down: [100, 5000, 100, 50], up: [10, 100, 900, 100] }
    ]

    spacing: 14

    Repeater {
        model: page.cases
        Row {
            required property var modelData
            required property int index
            spacing: 16
            Rectangle {
                width: 300
                height: 36
                color: page.colours.card
                MirrorChart {
                    objectName: index === 0 ? "probeChart" : ""
                    colours: page.colours
                    chartWidth: 300
                    color: page.colours.accent
                    max: modelData.max
                    download: modelData.down
                    upload: modelData.up
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.label
                color: page.colours.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    Row {
        spacing: 16
        Repeater {
            model: [page.colours.blues[0], page.colours.greens[2], Qt.hsla(0.02, 0.8, 0.55, 1)]
            MirrorChart {
                required property color modelData
                colours: page.colours
                chartWidth: 160
                color: modelData
                max: 5000
                download: [100, 1000, 5000, 2000, 300, 3000]
                upload: [10, 500, 200, 4000, 800, 50]
            }
        }
    }

    Text {
        text: "Callout notch"
        color: page.colours.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
    Column {
        Rectangle {
            width: 220
            height: 44
            radius: 10
            color: page.colours.accent
            Text {
                anchors.centerIn: parent
                text: "A callout above its target"
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        CalloutNotch { x: 102; width: 16; height: 8; colour: page.colours.accent }
    }
}
