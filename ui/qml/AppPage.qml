// One program's page: who made it and where it lives, the policy row, its
// traffic, the destinations it reached (each with its shield), its figures,
// ports and newest connections.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailPageBase {
    id: app
    objectName: "appPage"
    pageId: "app-detail"
    readonly property var header: pageModel ? pageModel.header : ({})
    icon: Component {
        AppIconOf { look: app.header.icon ?? ({}); side: parent ? parent.width : 32 }
    }
    subtitle: Component {
        Column {
            spacing: 0.5 * Theme.rem
            Text {
                id: path
                readonly property bool hovered: pathMouse.containsMouse
                objectName: "app-path"
                visible: (app.header.path ?? "") !== ""
                text: app.header.path ?? ""
                color: hovered ? app.pagePalette.text : app.pagePalette.text_muted
                font.family: "Menlo"
                font.pixelSize: 0.75 * Theme.rem
                MouseArea {
                    id: pathMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: app.pageModel.revealPath()
                }
                Tooltip { colours: app.pagePalette; target: path; text: app.header.pathTooltip ?? "" }
            }
        }
    }
    // The program's shield and menu beside its name, then the warning for
    // an unsigned program.
    accessory: Component {
        Row {
            objectName: "policy-row"
            visible: app.header.policy === true
            spacing: 0.5 * Theme.rem
            PolicyShield {
                objectName: "policy-slot"
                colours: app.pagePalette
                appState: app.appState
                target: app.header.target ?? ({})
            }
            Text {
                objectName: "policy-warning"
                visible: app.header.unsigned === true
                anchors.verticalCenter: parent.verticalCenter
                text: "Unsigned: no code signature tells who made it"
                color: Qt.hsla(0.11, 0.85, app.pagePalette.dark ? 0.60 : 0.45, 1)
                font.family: Theme.fontFamily
                font.pixelSize: 0.75 * Theme.rem
            }
        }
    }

    Column {
        id: body
        visible: app.pageModel !== null && app.pageModel.loaded
        width: parent.width
        spacing: 2 * Theme.rem
        opacity: app.pageModel && app.pageModel.dimmed ? 0.3 : 1

        TrafficBlock {
            width: body.width
            colours: app.pagePalette
            model: app.pageModel
            live: Component { RateBars {
                    colours: app.pagePalette
                    appState: app.appState
                    pageModel: app.pageModel
                    dark: app.pagePalette.dark
                } }
        }
        Repeater {
            model: app.pageModel ? app.pageModel.sectionRows : null
            DestinationSection {
                required property var modelData
                width: body.width
                colours: app.pagePalette
                badgeColours: app.badgePalette
                model: app.pageModel
                part: modelData
                shield: Component {
                    PolicyShield {
                        compact: true
                        colours: app.pagePalette
                        appState: app.appState
                        target: parent && parent.row ? parent.row.target : ({})
                    }
                }
            }
        }
        InfoSection { width: body.width; colours: app.pagePalette; stats: app.pageModel ? app.pageModel.info : [] }
        PortsSection { width: body.width; colours: app.pagePalette; rows: app.pageModel ? app.pageModel.ports : [] }
        RecentSection {
            width: body.width
            colours: app.pagePalette
            model: app.pageModel
            rows: app.pageModel ? app.pageModel.recent : []
        }
    }
}
