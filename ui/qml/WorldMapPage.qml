// The world map page: the map fills the page; its canvas paints the world,
// the arcs and home, and carries the chips and dots of the countries, the
// data credit and the card of the hovered country. A notice lies over the
// map when the time window had no internet traffic. The page model owns
// every position and value; this file only lays them out.
import QtQuick
import QtQuick.Window
import Sorvanel.App
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: page
    objectName: "worldMapPage"

    property QtObject appState
    property QtObject pageModel
    property QtObject colours
    readonly property bool ready: pageModel !== null
    // Text sizes between whole pixels are given in points.
    readonly property real pointsPerPixel: 72 / (Screen.logicalPixelDensity * 25.4)

    Binding {
        when: page.ready && page.colours !== null
        target: page.pageModel
        property: "dark"
        value: page.colours ? page.colours.dark : false
    }

    Palette {
        id: mapPalette
        dark: page.ready ? page.pageModel.dark : false
    }

    readonly property var smallShadow: [
        { color: Qt.rgba(0, 0, 0, 0.1), x: 0, y: 1, blur: 3, spread: 0, inset: false },
        { color: Qt.rgba(0, 0, 0, 0.1), x: 0, y: 1, blur: 2, spread: -1, inset: false }
    ]

    Item {
        anchors.fill: parent
        anchors.margins: 12

        MapCanvas {
            id: canvas
            objectName: "mapCanvas"
            anchors.fill: parent
            clip: true
            map: page.pageModel

            Text {
                objectName: "map-credit"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                visible: page.ready
                text: page.ready ? page.pageModel.credit : ""
                font.family: "Inter"
                font.pixelSize: 9
                color: page.ready ? page.pageModel.chipText : "black"
                opacity: creditArea.containsMouse ? 0.7 : 0.3

                MouseArea {
                    id: creditArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.pageModel.openCredit()
                }
            }

            Repeater {
                model: page.ready ? page.pageModel.elements : null

                delegate: Item {
                    id: element
                    required property var number
                    required property int markerIndex
                    required property int copy
                    required property string label
                    required property real px
                    required property real py
                    required property bool isChip
                    required property bool hovered
                    required property real chipOpacity

                    objectName: (isChip ? "chip-" : "dot-") + number
                    x: px
                    y: py
                    width: 0
                    height: 0
                    z: hovered ? 1 : 0

                    Item {
                        id: pill
                        visible: element.isChip
                        anchors.centerIn: parent
                        width: chipText.implicitWidth + 16
                        height: 20
                        opacity: element.chipOpacity

                        Shadows {
                            layers: element.hovered ? mapPalette.mediumShadow : page.smallShadow
                            radius: 10
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: page.pageModel.chipBackground
                        }
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: element.label
                            font.family: "Inter"
                            font.pointSize: 10.5 * page.pointsPerPixel
                            font.weight: Font.Medium
                            color: page.pageModel.chipText
                        }
                    }

                    Rectangle {
                        id: dot
                        visible: !element.isChip
                        anchors.centerIn: parent
                        width: 9
                        height: 9
                        radius: 4.5
                        color: page.pageModel.dotColour
                        border.width: 2
                        border.color: "white"
                    }

                    MouseArea {
                        anchors.fill: element.isChip ? pill : dot
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onEntered: page.pageModel.hoverMarker(true, element.markerIndex, element.copy)
                        onExited: page.pageModel.hoverMarker(false, element.markerIndex, element.copy)
                        onClicked: page.pageModel.clickMarker(element.markerIndex, element.copy)
                    }
                }
            }

            MapCard {
                id: card
                objectName: "card"
                visible: page.ready && page.pageModel.cardShown
                map: page.pageModel
                colours: mapPalette
                details: page.ready ? page.pageModel.card : ({})
                x: page.ready ? page.pageModel.cardX - width / 2 : 0
                y: page.ready ? page.pageModel.cardTop : 0
                height: page.ready ? page.pageModel.cardHeight : 0
                opacity: page.ready ? page.pageModel.cardOpacity : 0
                z: 2

                function report() {
                    if (visible) page.pageModel.cardLaidOut(x, y, width, height)
                }
                onXChanged: report()
                onYChanged: report()
                onHeightChanged: report()
                onVisibleChanged: report()
            }
        }

        Item {
            objectName: "map-notice"
            visible: page.ready && page.pageModel.notice !== ""
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 48
            height: 26

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: noticeText.implicitWidth + 24
                height: 26

                Shadows {
                    layers: page.smallShadow
                    radius: 13
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 13
                    color: page.ready ? page.pageModel.noticeBackground : "white"
                    opacity: 0.92
                }
                Text {
                    id: noticeText
                    anchors.centerIn: parent
                    text: page.ready ? page.pageModel.notice : ""
                    font.family: "Inter"
                    font.pixelSize: 12
                    color: page.ready ? page.pageModel.noticeText : "black"
                }
            }
        }
    }
}
