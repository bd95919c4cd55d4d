// A program's or destination's rates now, as read-outs and as two bars on
// a logarithmic scale that follows its last five minutes.
import QtQuick
import Sorvanel.App
import Sorvanel.Components

Card {
    id: card

    property QtObject appState
    // The detail page's model, which keeps the bars of each visit.
    property QtObject pageModel
    property bool dark: false
    readonly property alias rateState: rates

    objectName: "rate-bars"
    width: 280
    height: 248

    RateBarsModel {
        id: rates
        appState: card.appState
        pageModel: card.pageModel
        dark: card.dark
    }

    FrameAnimation {
        running: rates.moving && card.visible
        onTriggered: rates.frame()
    }

    component Bar: Rectangle {
        id: track
        property real fraction: 0
        property real minimum: 0
        property color fill: "black"
        width: parent.width
        height: 44
        radius: 10
        color: card.colours.track
        Rectangle {
            x: 3
            y: 3
            height: parent.height - 6
            width: Math.max(Math.min(Math.max(track.fraction, 0), 1) * (track.width - 6),
                            Math.min(Math.max(track.minimum, 0), 1) * 38)
            radius: 7
            color: track.fill
        }
    }

    Column {
        x: 20
        y: 20
        spacing: 8
        RateLabel {
            colours: card.colours
            symbol: 14
            symbolColour: rates.accent
            number: rates.downloadNumber
            unit: rates.downloadUnit
            valueColour: rates.downloading ? card.colours.text : card.colours.text_muted
            size: 34
        }
        RateLabel {
            colours: card.colours
            symbol: 15
            symbolColour: rates.accentTint
            number: rates.uploadNumber
            unit: rates.uploadUnit
            valueColour: card.colours.text_muted
            size: 20
        }
    }

    Column {
        x: 20
        width: card.width - 40
        y: card.height - 20 - height
        spacing: 8
        Bar {
            objectName: "download-bar"
            fraction: rates.downloadFraction
            minimum: rates.downloadMinimum
            fill: rates.accent
        }
        Bar {
            objectName: "upload-bar"
            fraction: rates.uploadFraction
            minimum: rates.uploadMinimum
            fill: rates.accentTint
        }
    }
}
