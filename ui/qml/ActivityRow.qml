// The content of a top-app or destination row: the icon, the name over its
// amounts (and whatever the row adds beside them), and the row's flow chart.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: row
    required property Palette colours
    property Component icon
    property string name
    property string bytesIn
    property string bytesOut
    property Component extra
    property var download: []
    property var upload: []
    property real scale: 0
    property color chartColour

    height: Math.max(32, texts.implicitHeight) + 12

    Loader {
        id: iconLoader
        x: 0.5 * Theme.rem
        width: 32
        height: 32
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.icon
    }
    Column {
        id: texts
        x: iconLoader.x + 32 + 0.75 * Theme.rem
        width: chart.x - 0.75 * Theme.rem - x
        anchors.verticalCenter: parent.verticalCenter
        Text {
            objectName: "row-name"
            width: parent.width
            text: row.name
            elide: Text.ElideRight
            color: row.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 0.875 * Theme.rem
            font.weight: Font.Medium
        }
        Row {
            spacing: 0.5 * Theme.rem
            height: Math.max(amounts.implicitHeight, extraLoader.height)
            Row {
                id: amounts
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0.75 * Theme.rem
                // By count, so that new amounts change the texts there are.
                Repeater {
                    model: 2
                    Text {
                        required property int index
                        text: index === 0 ? row.bytesIn : row.bytesOut
                        color: row.colours.text_muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 0.75 * Theme.rem
                    }
                }
            }
            Loader { id: extraLoader; anchors.verticalCenter: parent.verticalCenter; sourceComponent: row.extra }
        }
    }
    MirrorChart {
        id: chart
        colours: row.colours
        chartWidth: 240
        x: row.width - width - 0.5 * Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        download: row.download
        upload: row.upload
        max: row.scale
        color: row.chartColour
    }
}
