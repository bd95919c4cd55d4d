// The overview's live card: how fast the machine receives and sends now,
// and the last twenty seconds as bars gliding to the left.
import QtQuick
import Sorvanel.App
import Sorvanel.Components

Card {
    id: card

    property QtObject appState
    property bool dark: false
    // The window's one card state; a card shown without a window's state
    // has one of its own.
    readonly property QtObject liveState: appState && appState.liveCard ? appState.liveCard : ownLive

    objectName: "live-card"
    width: 280
    height: 248

    readonly property QtObject live: liveState
    LiveCardState { id: ownLive }
    Binding { target: card.live; property: "dark"; value: card.dark }

    // While there are samples the bars glide; about one frame in 30 ms.
    Timer {
        interval: 30
        repeat: true
        running: live.moving && card.visible
        onTriggered: live.frame()
    }

    Column {
        x: 20
        y: 20
        spacing: 8
        RateLabel {
            colours: card.colours
            symbol: 14
            symbolColour: live.accent
            number: live.downloadNumber
            unit: live.downloadUnit
            valueColour: live.downloading ? card.colours.text : card.colours.text_muted
            size: 34
        }
        RateLabel {
            colours: card.colours
            symbol: 15
            symbolColour: live.accentTint
            number: live.uploadNumber
            unit: live.uploadUnit
            valueColour: card.colours.text_muted
            size: 20
        }
    }

    Item {
        objectName: "live-chart"
        x: 20
        y: card.height - 20 - height
        width: 240
        height: 72
        Repeater {
            model: live.bars
            delegate: Item {
                required property var modelData
                x: modelData.x
                width: modelData.width
                height: parent.height
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.modelData.height
                    radius: 3
                    color: Qt.rgba(live.accent.r, live.accent.g, live.accent.b, parent.modelData.totalAlpha)
                }
                Rectangle {
                    visible: parent.modelData.downloadHeight >= 1
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.modelData.downloadHeight
                    radius: 3
                    color: Qt.rgba(live.accent.r, live.accent.g, live.accent.b, parent.modelData.downloadAlpha)
                }
            }
        }
    }
}
