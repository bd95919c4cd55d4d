// The card of a country on the world map: its name, then a section per kind
// of traffic (destinations, apps) with its count, its top rows and their
// byte totals, and a line for the rest with the icons of further items.
// Its height comes from the page model, which places it before it is laid
// out; the layout below adds up to the same height.
import QtQuick
import QtQuick.Window
import Sorvanel.Components
import Sorvanel.Controls

Surface {
    id: card

    required property QtObject map
    property var details: ({})

    radius: 16
    width: 256

    // Text sizes between whole pixels are given in points.
    readonly property real pointsPerPixel: 72 / (Screen.logicalPixelDensity * 25.4)

    // A press on the card does not reach the map behind it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
    }

    // Inside the surface's 1 px rim: 14 px from the card's edges.
    Column {
        x: 13
        y: 13
        width: parent.width - 26
        spacing: 10

        Text {
            width: parent.width
            height: 20
            verticalAlignment: Text.AlignVCenter
            text: card.details.title ?? ""
            elide: Text.ElideRight
            font.family: "Inter"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: card.colours.text
        }

        Repeater {
            model: card.details.sections ?? []

            delegate: Column {
                id: section
                required property var modelData
                required property int index
                readonly property bool apps: modelData.label === "Apps"
                width: parent.width

                Item {
                    width: parent.width
                    height: 16

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: section.modelData.label
                        font.family: "Inter"
                        font.pointSize: 10.5 * card.pointsPerPixel
                        font.weight: Font.Medium
                        color: card.map.secondaryText
                    }
                    Rectangle {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: count.implicitWidth + 12
                        height: 16
                        radius: 4
                        color: card.map.countBadge
                        Text {
                            id: count
                            anchors.centerIn: parent
                            text: String(section.modelData.total)
                            font.family: "Inter"
                            font.pointSize: 10.5 * card.pointsPerPixel
                            font.weight: Font.Medium
                            color: card.map.secondaryText
                        }
                    }
                }

                Repeater {
                    model: section.modelData.rows

                    delegate: Item {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: section.modelData.label + "-" + index
                        x: -6
                        width: section.width + 12
                        height: 24

                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: !row.modelData.hasTarget ? "transparent"
                                 : rowArea.pressed ? card.colours.pressed
                                 : rowArea.containsMouse ? card.colours.hover : "transparent"
                        }
                        Row {
                            x: 6
                            width: parent.width - 12
                            height: parent.height
                            spacing: 8

                            Item {
                                width: 20
                                height: 20
                                anchors.verticalCenter: parent.verticalCenter
                                DestinationBadge {
                                    id: badge
                                    visible: !section.apps
                                    colours: card.colours
                                    placeKind: row.modelData.placeKind ?? 5
                                    text: row.modelData.text ?? ""
                                    webIcon: row.modelData.webIcon
                                    side: 20
                                }
                                AppIcon {
                                    visible: section.apps
                                    kind: row.modelData.iconKind ?? 2
                                    picture: row.modelData.picture
                                    name: row.modelData.name ?? ""
                                    appleSystem: row.modelData.appleSystem ?? false
                                    fallback: card.colours.accent
                                    side: 20
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 20 - bytesText.implicitWidth - 16
                                text: section.apps ? (row.modelData.name ?? "") : badge.label
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: "Inter"
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: card.colours.text
                            }
                            Text {
                                id: bytesText
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.modelData.bytes
                                font.family: "Inter"
                                font.pixelSize: 12
                                color: card.map.secondaryText
                            }
                        }
                        MouseArea {
                            id: rowArea
                            anchors.fill: parent
                            enabled: row.modelData.hasTarget
                            hoverEnabled: true
                            cursorShape: row.modelData.hasTarget ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: card.map.openRow(section.index, row.index)
                        }
                    }
                }

                Item {
                    visible: section.modelData.rest !== ""
                    width: parent.width
                    height: visible ? 22 : 0

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: -6
                            Repeater {
                                model: section.modelData.icons
                                delegate: Rectangle {
                                    id: more
                                    required property var modelData
                                    width: 20
                                    height: 20
                                    radius: 5
                                    color: card.map.iconRing
                                    DestinationBadge {
                                        visible: !section.apps
                                        x: 2
                                        y: 2
                                        colours: card.colours
                                        placeKind: more.modelData.placeKind ?? 5
                                        text: more.modelData.text ?? ""
                                        webIcon: more.modelData.webIcon
                                        side: 16
                                    }
                                    AppIcon {
                                        visible: section.apps
                                        x: 2
                                        y: 2
                                        kind: more.modelData.iconKind ?? 2
                                        picture: more.modelData.picture
                                        name: more.modelData.name ?? ""
                                        appleSystem: more.modelData.appleSystem ?? false
                                        fallback: card.colours.accent
                                        side: 16
                                    }
                                }
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: section.modelData.rest
                            font.family: "Inter"
                            font.pixelSize: 12
                            color: card.map.secondaryText
                        }
                    }
                }
            }
        }
    }
}
