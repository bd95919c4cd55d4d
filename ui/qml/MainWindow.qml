// The main window: the sidebar on the left and the current page in a rounded
// card beside it. The card's page area hosts the history swipe, which slides
// the previous or next page in under the fingers, and the error state of a
// data page whose load failed. The sidebar folds away (its width animates
// from 212 to 8 px); folded, it slides out over the page as a floating card
// while the pointer rests at the window's left edge. Alt+Left and Alt+Right
// move back and forward through the visited pages.
import QtQuick
import QtQuick.Window
import Sorvanel.Components
import Sorvanel.Controls

Window {
    id: root
    required property QtObject colours
    required property QtObject appState
    readonly property QtObject view: appState.root

    objectName: "mainWindow"
    // Nothing shows through the window here, so the translucent glass is
    // laid over the page colour, as it would be over a dark or light desktop.
    color: Qt.tint(colours.background, colours.glass)
    visible: false

    readonly property QtObject pal: root.colours

    Shortcut {
        sequence: "Alt+Left"
        context: Qt.ApplicationShortcut
        onActivated: root.appState.goBack()
    }
    Shortcut {
        sequence: "Alt+Right"
        context: Qt.ApplicationShortcut
        onActivated: root.appState.goForward()
    }

    // The page card: a 1 px rim around the page area, and on the world map
    // the page area alone.
    Item {
        id: card
        objectName: "pageCard"
        readonly property bool onMap: root.view.worldMap
        x: root.view.sidebarWidth
        y: 8
        width: Math.max(root.width - x - 8, 1)
        height: Math.max(root.height - 16, 1)

        Shadows { layers: root.view.shadow("card", pal.dark); radius: 12 }
        PanelBox {
            anchors.fill: parent
            visible: !card.onMap
            radius: 12
            topColor: pal.rim_top
            bottomColor: pal.rim_bottom
            topStop: 0
            bottomStop: 0.6
            // The page area's background covers the rim's inside.
            filled: pal.background.a < 1
        }

        Item {
            id: pageArea
            objectName: "history-swipe"
            anchors.fill: parent
            anchors.margins: card.onMap ? 0 : 1
            clip: true

            PanelBox {
                anchors.fill: parent
                radius: card.onMap ? 12 : 11
                color: pal.background
                Shadow {
                    visible: !card.onMap
                    inset: true
                    radius: 11
                    offsetY: 1
                    color: pal.highlight
                }
            }
            Rectangle {
                objectName: "page-glow"
                // A glow without colour is not drawn: it would blend nothing
                // over a third of the page on every frame.
                visible: !card.onMap && root.view.pageGlow(pal.dark).a > 0
                anchors.left: parent.left
                anchors.right: parent.right
                height: 240
                gradient: Gradient {
                    GradientStop { position: 0; color: root.view.pageGlow(pal.dark) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }

            ErrorState {
                anchors.fill: parent
                visible: root.view.showsError
                colours: pal
                code: root.appState.errorText
                // On the Overview the missing-permissions warning stays above it.
                readonly property QtObject pageModel: root.appState.pageView.model ?? null
                header: visible && pageModel !== null && pageModel.callout !== undefined && pageModel.callout >= 0
                        && root.appState.permissions !== null ? errorCallout : null
                Component {
                    id: errorCallout
                    MissingCallout {
                        colours: pal
                        permissions: root.appState.permissions
                        kind: root.appState.pageView.model.callout
                        control: Component {
                            Button {
                                objectName: "error-open-settings"
                                colours: pal
                                text: "Settings"
                                onClicked: root.appState.pageView.model.openSettings()
                            }
                        }
                    }
                }
            }

            // The current page, and while a swipe is on screen the page it
            // brings into view, each in its own layer.
            Item {
                id: stage
                objectName: "swipe-stage"
                anchors.fill: parent
                visible: !root.view.showsError
                clip: root.view.swiping
                readonly property var layers: root.view.stage

                PageLayer {
                    id: neighbourLayer
                    visible: root.view.swiping
                    z: stage.layers.currentOnTop ? 0 : 1
                    place: stage.layers.neighbour
                    colours: pal
                    PageElement {
                        loaderName: "neighbourLoader"
                        width: stage.width
                        height: stage.height
                        colours: pal
                        appState: root.appState
                        active: root.view.swiping
                        view: root.view.neighbourView
                        worldMap: root.view.neighbourIsMap
                    }
                }
                PageLayer {
                    id: currentLayer
                    z: stage.layers.currentOnTop ? 1 : 0
                    place: root.view.swiping ? stage.layers.current : null
                    colours: pal
                    PageElement {
                        loaderName: "pageLoader"
                        width: stage.width
                        height: stage.height
                        colours: pal
                        appState: root.appState
                        view: root.appState.pageView
                        worldMap: root.view.worldMap
                    }
                }
                // While a swipe is on screen the pages take no pointer input.
                MouseArea {
                    objectName: "swipe-input"
                    anchors.fill: parent
                    z: 2
                    visible: root.view.swiping
                    hoverEnabled: true
                    acceptedButtons: Qt.AllButtons
                }
            }

            // A change of the rules that could not be stored says so over
            // the page until a change works or a click puts it away.
            Rectangle {
                objectName: "rule-error"
                visible: root.appState.ruleError !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 24
                width: Math.min(ruleErrorText.implicitWidth + 28, parent.width - 48)
                height: 30
                radius: height / 2
                color: pal.surface
                border.width: 1
                border.color: pal.border
                Shadows { layers: pal.popoverShadow; radius: 15 }
                Text {
                    id: ruleErrorText
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 28)
                    text: root.appState.ruleError
                    elide: Text.ElideRight
                    color: pal.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                TapHandler { onTapped: root.appState.dismissRuleError() }
            }
        }
    }

    // The sidebar: docked, it slides left and fades as it folds; revealed
    // while folded, a floating card inset by 6 px whose content keeps its
    // place in the window.
    Item {
        id: overlay
        objectName: "sidebarOverlay"
        readonly property var p: root.view.placement
        visible: p.visible
        x: p.left
        y: p.top
        width: p.width
        height: root.height - p.top - p.bottom
        opacity: p.opacity

        Shadows { layers: overlay.p.popoverShadow ? root.view.shadow("popover", pal.dark) : []; radius: 12 }
        Rectangle {
            anchors.fill: parent
            visible: overlay.p.card > 0
            radius: 12
            color: root.view.overlayBackground(pal.dark, overlay.p.card)
            border.width: 1
            border.color: pal.at(pal.border, overlay.p.card)
        }
        MouseArea {
            anchors.fill: parent
            enabled: overlay.p.blocksInput
            hoverEnabled: enabled
            acceptedButtons: Qt.AllButtons
        }
        Sidebar {
            y: -overlay.p.top
            height: root.height
            colours: pal
            appState: root.appState
        }
    }

    FoldButton {
        x: 94
        y: 19
        colours: pal
        view: root.view
    }
}
