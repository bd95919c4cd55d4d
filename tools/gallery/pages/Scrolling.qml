// A scroll area that keeps its place in a handle, and a list of 5,000 rows
// of which only those in view exist.
import QtQuick
import Sorvanel.Components

Row {
    id: page

    required property QtObject colours

    spacing: 24
    height: 640

    ScrollHandle { id: handle; offset: 120 }

    Card {
        colours: page.colours
        width: 420
        height: parent.height

        Item {
            anchors.fill: parent
            anchors.margins: 8

            VerticalScroll {
                handle: handle
                Column {
                    Repeater {
                        model: 40
                        Text {
                            required property int index
                            height: 28
                            text: "Entry " + (index + 1)
                            color: page.colours.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }
    }

    Card {
        colours: page.colours
        width: 520
        height: parent.height

        ListView {
            objectName: "longList"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            model: 5000
            cacheBuffer: 96
            delegate: TableRow {
                required property int index
                objectName: "row"
                width: ListView.view.width
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    text: "Row " + (parent.index + 1) + " of 5,000"
                    color: page.colours.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }
                MirrorChart {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    colours: page.colours
                    chartWidth: 140
                    color: page.colours.accent
                    max: 1000000
                    download: [0, 200, 4000, 90000, 1000000, 30000, 800, 60000]
                    upload: [0, 20, 300, 8000, 2000, 100000, 50, 3000]
                }
            }
        }
    }
}
