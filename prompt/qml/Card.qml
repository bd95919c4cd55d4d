// The question card: the rim and its shadows, the inner surface with its
// glow and countdown, the two icons, the headline, the menus or the list of
// sites, and the answer buttons. Colours are the view's palette by number.
import QtQuick
import QtQuick.Window
import Sorvanel.Components
import Sorvanel.Prompt

Box {
    id: card

    required property PromptView view
    required property Window popup
    readonly property var colours: view.palette

    width: 300
    height: view.cardHeight
    radius: 26
    topColor: colours[0]
    bottomColor: colours[1]
    topStop: 0
    bottomStop: 0.6

    Shadow { color: card.colours[2]; radius: 26; offsetY: 1; blur: 3 }
    Shadow { color: card.colours[3]; radius: 26; offsetY: 6; blur: 20 }

    // A press on the card drags the window.
    MouseArea {
        anchors.fill: parent
        onPressed: card.popup.startSystemMove()
    }

    Box {
        id: surface
        anchors.fill: parent
        anchors.margins: 1
        radius: 25
        color: card.colours[6]

        Shadow { inset: true; color: card.colours[9]; radius: 25; offsetY: 1 }

        Box {
            id: tint
            width: parent.width
            height: 90
            topLeftRadius: 25
            topRightRadius: 25
            topColor: card.colours[8]
            bottomColor: "transparent"
        }

        Box {
            id: track
            objectName: "countdown"
            visible: card.view.countdownVisible
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 72
            height: 3
            radius: Theme.fullyRounded
            color: card.colours[4]

            Box {
                width: track.width * card.view.countdownFraction
                height: track.height
                radius: Theme.fullyRounded
                color: card.colours[5]
            }
        }

        Item {
            id: content
            anchors.fill: parent
            anchors.margins: 20

            Item {
                id: header
                width: parent.width
                height: 44

                Loader {
                    sourceComponent: card.view.appImage !== "" ? appPicture : appBadge
                }
                Component {
                    id: appPicture
                    Item {
                        width: 44
                        height: 44
                        Image {
                            x: -4.4
                            y: -4.4
                            width: 52.8
                            height: 52.8
                            source: card.view.appImage
                            smooth: true
                            mipmap: true
                        }
                    }
                }
                Component {
                    id: appBadge
                    IconFrame {
                        colours: card.colours
                        color: card.view.appBadgeColor
                        radius: 9.9
                        BadgeLetter {
                            text: card.view.appBadgeText
                            pixels: card.view.textPixels(0.45 * 44)
                            sizeScale: card.view.textScale(0.45 * 44)
                        }
                    }
                }

                Row {
                    id: connector
                    x: 44 + Theme.rem * 0.75
                    width: parent.width - 2 * x
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: (width - 13 * 6) / 12
                    Repeater {
                        model: 13
                        Box {
                            width: 6
                            height: 2
                            radius: Theme.fullyRounded
                            color: card.colours[21]
                        }
                    }
                }

                Loader {
                    x: parent.width - 44
                    sourceComponent: !card.view.siteQuestion ? globeTile
                                     : card.view.hostImage !== "" ? hostPicture : hostBadge
                }
                Component {
                    id: hostPicture
                    IconFrame {
                        colours: card.colours
                        RoundedImage {
                            anchors.centerIn: parent
                            width: 42
                            height: 42
                            radius: 8.9
                            source: card.view.hostImage
                        }
                    }
                }
                Component {
                    id: hostBadge
                    IconFrame {
                        colours: card.colours
                        color: card.view.hostBadgeColor
                        BadgeLetter {
                            text: card.view.hostBadgeText
                            pixels: card.view.textPixels(0.45 * 44)
                            sizeScale: card.view.textScale(0.45 * 44)
                        }
                    }
                }
                Component {
                    id: globeTile
                    IconFrame {
                        colours: card.colours
                        color: card.colours[14]
                        Symbol {
                            anchors.centerIn: parent
                            width: 26.4
                            height: 26.4
                            name: "globe"
                            color: card.colours[13]
                        }
                    }
                }
            }

            Item {
                id: headlineRow
                y: header.height + 18
                width: parent.width
                height: headline.height

                Text {
                    id: headline
                    objectName: "headline"
                    width: parent.width - 10 - details.width
                    text: card.view.headline
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    lineHeight: 21
                    lineHeightMode: Text.FixedHeight
                    font.family: Theme.fontFamily
                    font.weight: Font.Bold
                    font.pixelSize: 16
                    color: card.colours[12]
                }

                InfoBadge {
                    id: details
                    x: parent.width - width
                    y: 2
                    view: card.view
                    colours: card.colours
                }
            }

            Row {
                id: menus
                visible: card.view.siteQuestion
                anchors.bottom: buttons.top
                anchors.bottomMargin: 20
                width: parent.width
                height: 28
                spacing: Theme.rem * 0.5

                MenuButton {
                    objectName: "scope"
                    width: (menus.width - menus.spacing) / 2
                    colours: card.colours
                    symbol: "globe"
                    label: card.view.scopeLabel
                    onClickedAt: (x, y) => card.view.openScopeMenu(x, y)
                }
                MenuButton {
                    objectName: "duration"
                    width: (menus.width - menus.spacing) / 2
                    colours: card.colours
                    symbol: "clock"
                    label: card.view.durationLabel
                    onClickedAt: (x, y) => card.view.openDurationMenu(x, y)
                }
            }

            SiteList {
                visible: !card.view.siteQuestion && card.view.sites.count > 0
                anchors.bottom: buttons.top
                anchors.bottomMargin: 20
                width: parent.width
                view: card.view
                colours: card.colours
            }

            Row {
                id: buttons
                anchors.bottom: parent.bottom
                width: parent.width
                height: 34
                spacing: Theme.rem * 0.5

                AnswerButton {
                    objectName: "deny"
                    width: (buttons.width - buttons.spacing) / 2
                    colours: card.colours
                    label: card.view.leftLabel
                    labelPixels: card.view.textPixels(13.5)
                    labelScale: card.view.textScale(13.5)
                    hoverAmount: card.view.denyHoverAmount
                    onHoveredChanged: card.view.setDenyHovered(hovered)
                    onClicked: card.view.answerLeft()
                }
                AnswerButton {
                    objectName: "allow"
                    width: (buttons.width - buttons.spacing) / 2
                    colours: card.colours
                    label: card.view.rightLabel
                    labelPixels: card.view.textPixels(13.5)
                    labelScale: card.view.textScale(13.5)
                    hoverAmount: card.view.allowHoverAmount
                    onHoveredChanged: card.view.setAllowHovered(hovered)
                    onClicked: card.view.answerRight()
                }
            }
        }
    }
}
