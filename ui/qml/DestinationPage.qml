// One internet destination's page: its traffic, the programs that reached
// it, the host names behind it, its figures, ports and newest connections.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailPageBase {
    id: destination
    objectName: "destinationPage"
    pageId: "destination-detail"
    readonly property var header: pageModel ? pageModel.header : ({})
    icon: Component {
        DestinationIcon {
            colours: destination.pagePalette
            look: destination.header.icon ?? ({})
            side: parent ? parent.width : 32
        }
    }
    // The shield and menu for this destination across all programs.
    accessory: Component {
        PolicyShield {
            objectName: "policy-slot"
            colours: destination.pagePalette
            appState: destination.appState
            target: destination.header.target ?? ({})
        }
    }

    Text {
        objectName: "no-activity"
        visible: destination.pageModel !== null && destination.pageModel.loaded && !destination.pageModel.hasGroup
        text: "No activity in this period"
        color: destination.pagePalette.text_muted
        font.family: Theme.fontFamily
        font.pixelSize: 0.875 * Theme.rem
    }

    Column {
        id: body
        visible: destination.pageModel !== null && destination.pageModel.hasGroup
        width: parent.width
        spacing: 2 * Theme.rem

        TrafficBlock {
            width: body.width
            colours: destination.pagePalette
            model: destination.pageModel
            live: Component {
                RateBars {
                    colours: destination.pagePalette
                    appState: destination.appState
                    pageModel: destination.pageModel
                    dark: destination.pagePalette.dark
                }
            }
        }
        DetailSection {
            objectName: "apps-section"
            width: body.width
            colours: destination.pagePalette
            title: "Apps"
            DetailCard {
                colours: destination.pagePalette
                width: body.width
                Repeater {
                    model: destination.pageModel ? destination.pageModel.groupApps : []
                    Rectangle {
                        id: appRow
                        required property var modelData
                        required property int index
                        objectName: "destination-detail-app" + index
                        width: parent.width
                        height: 32 + Theme.rem
                        radius: 8
                        color: appMouse.pressed ? destination.pagePalette.pressed
                             : appMouse.containsMouse ? destination.pagePalette.hover : "transparent"
                        AppIconOf {
                            id: appIcon
                            x: 0.5 * Theme.rem
                            anchors.verticalCenter: parent.verticalCenter
                            look: appRow.modelData.icon
                            side: 32
                        }
                        Text {
                            x: appIcon.x + 32 + 0.75 * Theme.rem
                            width: amounts.x - x - 0.75 * Theme.rem
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideRight
                            text: appRow.modelData.name
                            color: destination.pagePalette.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 0.875 * Theme.rem
                        }
                        Amounts {
                            id: amounts
                            colours: destination.pagePalette
                            x: parent.width - width - 0.5 * Theme.rem
                            anchors.verticalCenter: parent.verticalCenter
                            bytesIn: appRow.modelData.bytesIn
                            bytesOut: appRow.modelData.bytesOut
                        }
                        MouseArea {
                            id: appMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: destination.pageModel.openApp(appRow.modelData.group)
                        }
                    }
                }
            }
        }
        DetailSection {
            objectName: "hosts-section"
            visible: destination.pageModel !== null && destination.pageModel.hosts.length > 0
            width: body.width
            colours: destination.pagePalette
            title: "Hosts"
            DetailCard {
                colours: destination.pagePalette
                width: body.width
                Repeater {
                    model: destination.pageModel ? destination.pageModel.hosts : []
                    Item {
                        id: hostRow
                        required property var modelData
                        width: parent.width
                        height: 0.875 * Theme.rem * 1.3 + Theme.rem
                        Text {
                            x: 0.5 * Theme.rem
                            width: hostAmounts.x - x - 0.75 * Theme.rem
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideRight
                            text: hostRow.modelData.name
                            color: destination.pagePalette.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 0.875 * Theme.rem
                        }
                        Amounts {
                            id: hostAmounts
                            colours: destination.pagePalette
                            x: parent.width - width - 0.5 * Theme.rem
                            anchors.verticalCenter: parent.verticalCenter
                            bytesIn: hostRow.modelData.bytesIn
                            bytesOut: hostRow.modelData.bytesOut
                        }
                    }
                }
            }
        }
        InfoSection { width: body.width; colours: destination.pagePalette; stats: destination.pageModel ? destination.pageModel.info : [] }
        PortsSection { width: body.width; colours: destination.pagePalette; rows: destination.pageModel ? destination.pageModel.ports : [] }
        RecentSection {
            width: body.width
            colours: destination.pagePalette
            model: destination.pageModel
            rows: destination.pageModel ? destination.pageModel.recent : []
        }
    }
}
