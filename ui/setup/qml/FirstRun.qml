// The first-run window: a transparent, frameless window holding the dark
// card with the current step's screen, the action bar, the drag strip and
// the close button. The state is the C++ view's (firstRun).
import QtQuick
import QtQuick.Window
import Sorvanel.Components

Window {
    id: window
    width: 860
    height: 678
    minimumWidth: 860
    maximumWidth: 860
    minimumHeight: 678
    maximumHeight: 678
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"
    title: "Sorvanel"

    readonly property int step: firstRun.step
    readonly property bool setupStep: step === 3

    Item {
        id: root
        anchors.fill: parent
        focus: true
        Keys.onPressed: (event) => {
            const command = (event.modifiers & Qt.ControlModifier) !== 0;
            if (command && event.key === Qt.Key_W) firstRun.closeRequested();
            else if (command && event.key === Qt.Key_Q) firstRun.quitRequested();
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) firstRun.proceed();
            else if (event.key === Qt.Key_Left) firstRun.back();
            else if (event.key === Qt.Key_Right) {}
            else return;
            event.accepted = true;
        }

        // The card: a 1-point rim of a gradient around the body.
        Rectangle {
            id: card
            objectName: "card"
            x: 90
            y: 150
            width: 680
            height: 480
            radius: 22
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.hsla(0.08, 0.9, 0.72, 0.65) }
                GradientStop { position: 0.55; color: Qt.hsla(0, 0, 1, 0.12) }
            }
            Shadow { color: Qt.rgba(0, 0, 0, 0.35); radius: card.radius; offsetY: 2; blur: 6 }
            Shadow { color: Qt.rgba(0, 0, 0, 0.5); radius: card.radius; offsetY: 14; blur: 36 }

            Rectangle {
                id: body
                anchors.fill: parent
                anchors.margins: 1
                radius: 21
                color: Dark.body
                clip: true

                Rectangle {
                    width: parent.width
                    height: 480 * 0.45
                    radius: 21
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.hsla(0.06, 0.95, 0.52, 0.13) }
                        GradientStop { position: 1; color: Qt.hsla(0.06, 0.95, 0.52, 0) }
                    }
                }

                // The screen of the step.
                Item {
                    id: content
                    anchors.fill: parent

                    // Welcome and statistics: centred, with their own buttons.
                    Column {
                        visible: window.step === 0
                        anchors.centerIn: parent
                        anchors.verticalCenterOffset: -6
                        Loader {
                            active: window.step === 0
                            anchors.horizontalCenter: parent.horizontalCenter
                            sourceComponent: WelcomeScreen { mustMove: firstRun.stage === 0 }
                        }
                        Loader {
                            active: window.step === 0
                            anchors.horizontalCenter: parent.horizontalCenter
                            sourceComponent: Rise {
                                name: "welcome"; index: 4
                                Item {
                                    width: start.width
                                    height: start.height + 40
                                    ChoiceButton {
                                        id: start
                                        objectName: "proceed"
                                        y: 40
                                        label: firstRun.stage === 0 ? "Quit Sorvanel" : "Get started"
                                        onClicked: firstRun.proceed()
                                    }
                                }
                            }
                        }
                    }
                    Column {
                        visible: window.step === 1
                        anchors.centerIn: parent
                        Loader {
                            active: window.step === 1
                            anchors.horizontalCenter: parent.horizontalCenter
                            sourceComponent: StatisticsScreen {}
                        }
                        Loader {
                            active: window.step === 1
                            anchors.horizontalCenter: parent.horizontalCenter
                            sourceComponent: Rise {
                                name: "statistics"; index: 2
                                Row {
                                    topPadding: 40
                                    spacing: 12
                                    ChoiceButton { objectName: "Don’t share"; label: "Don’t share"; onClicked: firstRun.answer(false) }
                                    ChoiceButton { objectName: "Share statistics"; label: "Share statistics"; onClicked: firstRun.answer(true) }
                                }
                            }
                        }
                        Loader {
                            active: window.step === 1
                            anchors.horizontalCenter: parent.horizontalCenter
                            sourceComponent: Rise {
                                name: "statistics"; index: 3
                                Item {
                                    width: privacy.width
                                    height: privacy.height + 20
                                    QuietButton {
                                        id: privacy
                                        objectName: "privacy-policy"
                                        y: 20
                                        onClicked: firstRun.openPrivacyPage()
                                        Row {
                                            spacing: 6
                                            Glyph { width: 12; height: 12; name: "lock"; color: Dark.textMuted; anchors.verticalCenter: parent.verticalCenter }
                                            Text { text: "Read our Privacy Policy"; font.family: Dark.font; font.pixelSize: 13; font.weight: Font.Medium; color: Dark.textMuted }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // Rules, setup and finale: the middle part over the action bar.
                    Item {
                        id: middle
                        visible: window.step >= 2
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.bottom: bar.top
                        anchors.topMargin: 24
                        Loader {
                            anchors.centerIn: parent
                            active: window.step === 2
                            sourceComponent: RulesScreen { chosen: firstRun.mode; onPicked: (mode) => firstRun.chooseMode(mode) }
                        }
                        Loader {
                            anchors.centerIn: parent
                            active: window.step === 3
                            sourceComponent: SetupScreen {
                                stage: firstRun.stage
                                progress: firstRun.progress
                                title: firstRun.title
                                body: firstRun.body
                                whereNote: firstRun.whereNote
                                slowNote: firstRun.slowNote
                                even: firstRun.even
                                vaultPicture: firstRun.vaultPicture
                            }
                        }
                        Loader {
                            anchors.centerIn: parent
                            active: window.step === 4
                            sourceComponent: FinaleScreen {}
                        }
                    }
                    Item {
                        id: bar
                        visible: window.step >= 2
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 92

                        Item {
                            anchors.fill: parent
                            anchors.bottomMargin: 8
                            ChoiceButton {
                                visible: window.step === 2 || window.step === 4
                                objectName: visible ? "proceed" : ""
                                anchors.centerIn: parent
                                label: window.step === 4 ? "Open Sorvanel" : "Continue"
                                onClicked: firstRun.proceed()
                            }
                            ChoiceButton {
                                visible: window.setupStep && firstRun.primaryLabel.length > 0
                                objectName: visible ? "asked" : ""
                                anchors.centerIn: parent
                                label: firstRun.primaryLabel
                                onClicked: firstRun.performPrimary()
                            }
                            Text {
                                visible: window.setupStep && firstRun.primaryLabel.length === 0
                                         && firstRun.secondary.length === 0 && firstRun.stage === 15
                                anchors.centerIn: parent
                                text: "Waiting for macOS…"
                                font.family: Dark.font; font.pixelSize: 13
                                color: Dark.textMuted
                            }
                            Row {
                                visible: window.setupStep && firstRun.primaryLabel.length === 0
                                anchors.centerIn: parent
                                height: 38
                                spacing: 8
                                Repeater {
                                    model: firstRun.secondary
                                    QuietButton {
                                        objectName: modelData.label
                                        anchors.verticalCenter: parent.verticalCenter
                                        label: modelData.label
                                        onClicked: firstRun.perform(modelData.action)
                                    }
                                }
                            }
                        }
                        Text {
                            visible: window.setupStep && firstRun.helpNote.length > 0
                            width: parent.width
                            y: parent.height - 79 - height
                            horizontalAlignment: Text.AlignHCenter
                            text: firstRun.helpNote
                            font.family: Dark.font; font.pixelSize: 12
                            color: Dark.textMuted
                        }
                        Row {
                            anchors.right: parent.right
                            anchors.rightMargin: 20
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 29 - 4
                            spacing: 8
                            Repeater {
                                model: window.setupStep && firstRun.primaryLabel.length > 0 ? firstRun.secondary : []
                                QuietButton {
                                    objectName: modelData.label
                                    label: modelData.label
                                    onClicked: firstRun.perform(modelData.action)
                                }
                            }
                            QuietButton {
                                visible: window.setupStep && firstRun.showSkip
                                objectName: "skip"
                                label: "Skip for now"
                                onClicked: firstRun.skip()
                            }
                        }
                    }
                    QuietButton {
                        visible: window.step >= 1 && window.step <= 3
                        objectName: "back"
                        x: 20
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 29 - 4
                        label: "Back"
                        onClicked: firstRun.back()
                    }
                }

                // The handle to move the window by: it has no title bar.
                MouseArea {
                    objectName: "drag-strip"
                    width: parent.width
                    height: 44
                    onPressed: window.startSystemMove()
                }

                Rectangle {
                    id: close
                    objectName: "close"
                    x: 16
                    y: 16
                    width: 12
                    height: 12
                    radius: 6
                    color: Qt.hsla(0.01, 0.95, 0.67, 1)
                    Text {
                        anchors.centerIn: parent
                        text: "×"
                        font.pixelSize: 10
                        lineHeight: 12
                        lineHeightMode: Text.FixedHeight
                        color: Qt.hsla(0, 0.8, 0.2, 1)
                        opacity: closeArea.containsMouse ? 1 : 0
                    }
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: firstRun.closeRequested()
                    }
                }
            }
        }
    }
}
