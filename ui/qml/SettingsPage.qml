// The Settings page: the two permissions with the callout they call for,
// the appearance and the popup flame, the privacy choices, and the version.
// Everything shown comes from the page's model; a control reports the
// user's choice to it and shows the new value once the model has it.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: settings

    // Handed in by the window once the page is made.
    property Palette colours: null
    property QtObject appState
    property QtObject pageModel
    readonly property QtObject permissions: pageModel ? pageModel.permissions : null
    readonly property var tones: pageModel && colours ? pageModel.tones(colours.dark) : ({})

    // A titled group of rows.
    component Section: Column {
        id: section
        property string heading
        default property alias content: rows.data
        width: parent ? parent.width : 0
        Text {
            leftPadding: 0.25 * Theme.rem
            rightPadding: 0.25 * Theme.rem
            bottomPadding: 0.5 * Theme.rem
            text: section.heading
            color: settings.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.Medium
        }
        Column {
            id: rows
            width: parent.width
        }
    }

    // A card of rows with dividers between them.
    component RowCard: Card {
        id: rowCard
        default property alias rows: column.data
        colours: settings.colours
        width: parent ? parent.width : 0
        height: column.height + 8
        Column {
            id: column
            x: 4
            y: 4
            width: rowCard.width - 8
        }
    }

    component Divider: Item {
        width: parent ? parent.width : 0
        height: 1 + 2 * 2
        Rectangle {
            x: 0.5 * Theme.rem
            y: 2
            width: parent.width - Theme.rem
            height: 1
            color: settings.colours.border
        }
    }

    // A switch in a box that takes the click.
    component SwitchBox: Item {
        id: box
        property bool on
        signal toggled()
        implicitWidth: toggle.implicitWidth
        implicitHeight: toggle.implicitHeight
        Switch {
            id: toggle
            colours: settings.colours
            on: box.on
            onColor: settings.tones.accentBlue
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: box.toggled()
        }
    }

    // The row of the network extension (0) or the background service (1).
    component PermissionRow: SettingRow {
        id: permissionRow
        property int kind
        readonly property var row: settings.permissions
                                   ? (kind === 0 ? settings.permissions.extensionRow : settings.permissions.agentRow)
                                   : ({ title: "", description: "", control: "none", button: "" })
        readonly property bool held: settings.permissions
                                     && (kind === 0 ? settings.permissions.extensionHeld : settings.permissions.agentHeld)
        width: parent ? parent.width : 0
        colours: settings.colours
        title: row.title
        description: row.description
        icon: Component {
            SymbolBadge {
                side: 32
                kind: permissionRow.kind === 0 ? 6 : 1
                colour: permissionRow.kind === 0 ? settings.tones.accentBlue : settings.tones.servicePink
            }
        }
        trailing: row.control === "button" ? buttonControl : row.control === "enabled" ? enabledControl : null

        Component {
            id: buttonControl
            Button {
                objectName: permissionRow.kind === 0 ? "extension-button" : "background-button"
                colours: settings.colours
                text: permissionRow.row.button
                // Drawn faint while a click would be ignored; the click still
                // reaches the model, which ignores it.
                opacity: permissionRow.held ? 0.4 : 1
                onClicked: settings.permissions.request(permissionRow.kind)
            }
        }
        Component {
            id: enabledControl
            Row {
                objectName: permissionRow.kind === 0 ? "extension-enabled" : "background-enabled"
                spacing: 0.375 * Theme.rem
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: settings.tones.allowGreen
                }
                Text {
                    text: "Enabled"
                    color: settings.tones.allowGreen
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: settings.colours !== null
        sourceComponent: StickyPage {
            colours: settings.colours
            pageId: "settings"
            scrollStore: settings.appState
            fold: settings.appState && settings.appState.root ? settings.appState.root.foldProgress : 0
            title: "Settings"
            tile: 5

            Column {
                width: parent.width
                spacing: 1.5 * Theme.rem

                Section {
                    heading: "Permissions"
                    MissingCallout {
                        visible: settings.permissions !== null && settings.permissions.calloutKind >= 0
                        width: parent.width
                        colours: settings.colours
                        permissions: settings.permissions
                        kind: settings.permissions ? Math.max(settings.permissions.calloutKind, 0) : 2
                    }
                    Item {
                        visible: settings.permissions !== null && settings.permissions.calloutKind >= 0
                        width: 1
                        height: 1.25 * Theme.rem
                    }
                    RowCard {
                        objectName: "permissions-card"
                        PermissionRow { objectName: "extension-row"; kind: 0 }
                        Divider {}
                        PermissionRow { objectName: "background-row"; kind: 1 }
                    }
                }

                Section {
                    heading: "Appearance"
                    RowCard {
                        SettingRow {
                            width: parent.width
                            colours: settings.colours
                            title: "Theme"
                            icon: Component { SymbolBadge { side: 32; kind: 9; colour: settings.colours.textMuted } }
                            trailing: Component {
                                Pill {
                                    objectName: "appearance"
                                    width: 228
                                    colours: settings.colours
                                    labels: ["System", "Light", "Dark"]
                                    selected: settings.pageModel ? settings.pageModel.appearance : -1
                                    onChanged: index => settings.pageModel.set(0, index)
                                }
                            }
                        }
                        Divider {}
                        SettingRow {
                            width: parent.width
                            colours: settings.colours
                            title: "Popup Flame"
                            description: "Show animated fire around the window when Sorvanel asks you about a connection."
                            icon: Component { OwnAppIcon { side: 32; dark: settings.colours.dark } }
                            trailing: Component {
                                SwitchBox {
                                    objectName: "popup-flame"
                                    on: settings.pageModel ? settings.pageModel.popupFlame : false
                                    onToggled: settings.pageModel.set(2, on ? 0 : 1)
                                }
                            }
                        }
                    }
                }

                Section {
                    heading: "Privacy"
                    RowCard {
                        SettingRow {
                            id: privacyRow
                            objectName: "privacy-policy"
                            width: parent.width
                            colours: settings.colours
                            title: "Privacy Policy"
                            color: privacyPress.pressed ? settings.colours.pressed
                                   : privacyPress.containsMouse ? settings.colours.hover : "transparent"
                            icon: Component {
                                SymbolBadge { side: 32; kind: 17; variant: 1; colour: settings.tones.allowGreen }
                            }
                            trailing: Component {
                                Text {
                                    text: "↗"
                                    color: settings.colours.textMuted
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                }
                            }
                            MouseArea {
                                id: privacyPress
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: settings.pageModel.openPrivacyPolicy()
                            }
                        }
                        Divider {}
                        SettingRow {
                            width: parent.width
                            colours: settings.colours
                            title: "Download Website Icons"
                            description: "Show icons for websites your apps connect to. "
                                         + "Sorvanel automatically downloads icons in the background."
                            icon: Component { SymbolBadge { side: 32; kind: 2; colour: settings.tones.iconsPurple } }
                            trailing: Component {
                                SwitchBox {
                                    objectName: "website-icons"
                                    on: settings.pageModel ? settings.pageModel.websiteIcons : false
                                    onToggled: settings.pageModel.set(1, on ? 0 : 1)
                                }
                            }
                        }
                        Divider {}
                        SettingRow {
                            width: parent.width
                            colours: settings.colours
                            title: "Help Sorvanel Improve"
                            description: "Share basic statistics about how you use Sorvanel and how well it runs. "
                                         + "Your apps and traffic are never shared."
                            icon: Component { SymbolBadge { side: 32; kind: 4; colour: settings.tones.accentBlue } }
                            trailing: Component {
                                SwitchBox {
                                    objectName: "share-statistics"
                                    on: settings.pageModel ? settings.pageModel.shareStatistics : false
                                    onToggled: settings.pageModel.toggleStatistics()
                                }
                            }
                        }
                    }
                }

                Column {
                    objectName: "settings-footer"
                    width: parent.width
                    topPadding: 0.75 * Theme.rem
                    spacing: 0.25 * Theme.rem
                    Text {
                        objectName: "version"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: settings.pageModel ? settings.pageModel.versionLine : ""
                        color: settings.colours.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "website"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: settings.pageModel ? settings.pageModel.webAddress : ""
                        font.underline: true
                        color: link.containsMouse ? settings.colours.text : settings.colours.textMuted
                        opacity: link.pressed ? 0.6 : 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        MouseArea {
                            id: link
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: settings.pageModel.openWebsite()
                        }
                    }
                }
            }
        }
    }
}
