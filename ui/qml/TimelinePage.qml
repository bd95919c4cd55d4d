// The Timeline page: the time-window tabs in the header; the stacked chart
// with its metric tabs, bucket size and hover card; the overview strip; and
// the programs, which also choose what the chart shows. The model (the
// timeline view) holds every value; this file lays them out.
import QtQuick
import Sorvanel.App
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: page
    objectName: "timelinePage"
    property QtObject appState
    property QtObject pageModel
    // The main window's palette; only its appearance is read here.
    property QtObject colours
    readonly property var model: pageModel
    readonly property bool dark: colours ? colours.dark : false

    readonly property QtObject tones: colours ? colours : ownTones
    Palette { id: ownTones; dark: false }

    Binding { target: page.model; property: "dark"; value: page.dark; when: page.model !== null }
    Binding { target: page.model; property: "windowWidth"; value: page.Window.width; when: page.model !== null }
    Binding {
        target: page.model
        property: "sidebarWidth"
        value: page.appState && page.appState.root ? page.appState.root.sidebarWidth : 212
        when: page.model !== null
    }

    StickyPage {
        id: sticky
        anchors.fill: parent
        colours: tones
        pageId: "timeline"
        scrollStore: page.appState
        fold: page.appState && page.appState.root ? page.appState.root.foldProgress : 0
        title: "Timeline"
        tile: 0
        trailing: Component {
            TextTabs {
                objectName: "timeline-window"
                colours: tones
                labels: ["15m", "1h", "24h", "7d", "30d"]
                selected: page.model ? page.model.windowIndex : -1
                onChanged: index => page.model.setWindow(index)
            }
        }

        Column {
            width: parent.width
            spacing: 20
            visible: page.model !== null && page.model.hasData

            Column {
                width: parent.width
                spacing: 12

                // The chart card.
                Card {
                    colours: tones
                    width: parent.width
                    height: chartColumn.implicitHeight + 32
                    Column {
                        id: chartColumn
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 12
                        Item {
                            width: parent.width
                            height: metricTabs.implicitHeight
                            TextTabs {
                                id: metricTabs
                                objectName: "timeline-metric"
                                colours: tones
                                labels: ["Total", "Download", "Upload", "Connections"]
                                selected: page.model ? page.model.metricIndex : 0
                                onChanged: index => page.model.setMetric(index)
                            }
                            Text {
                                objectName: "timeline-bucket"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.model ? page.model.bucketText : ""
                                color: tones.text_muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        TimelineChartItem {
                            id: chart
                            objectName: "timeline-chart"
                            model: page.model
                            width: parent.width
                            height: 240 + 22
                            plotHeight: 240

                            // The hover card, beside the hovered bar.
                            Rectangle {
                                id: card
                                objectName: "timeline-card"
                                visible: chart.cardVisible
                                readonly property real at: chart.cardAt * chart.width
                                x: chart.cardAt < 0.5 ? at + 10 : at - 10 - width
                                y: 6
                                // As wide as its longest line, at least 190 px, and
                                // never wider than the chart beside the bar.
                                readonly property real natural: {
                                    let widest = Math.max(cardTitle.implicitWidth, cardHeadline.implicitWidth)
                                    for (const row of chart.cardRows)
                                        widest = Math.max(widest, 16 + 16 + cardFont.advanceWidth(row.label)
                                                          + cardFont.advanceWidth(row.value) + 1)
                                    return widest + 24
                                }
                                width: Math.min(Math.max(190, Math.ceil(natural)), Math.max(190, chart.width - 20))
                                height: cardColumn.implicitHeight + 16
                                radius: 10
                                color: tones.dark ? Qt.hsla(0.07, 0.02, 0.125, 1) : "white"
                                border.width: 1
                                border.color: tones.border
                                Shadows { layers: tones.popoverShadow; radius: card.radius }
                                FontMetrics {
                                    id: cardFont
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                }
                                Column {
                                    id: cardColumn
                                    x: 12
                                    y: 8
                                    width: card.width - 24
                                    spacing: 4
                                    Text {
                                        id: cardTitle
                                        text: chart.cardTitle
                                        color: tones.text_muted
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        id: cardHeadline
                                        text: chart.cardHeadline
                                        color: tones.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 15
                                        font.weight: Font.DemiBold
                                    }
                                    Repeater {
                                        model: chart.cardRows
                                        Row {
                                            required property var modelData
                                            spacing: 8
                                            width: cardColumn.width
                                            Rectangle {
                                                anchors.verticalCenter: parent.verticalCenter
                                                width: 8
                                                height: 8
                                                radius: 4
                                                color: modelData.color
                                            }
                                            Text {
                                                id: rowLabel
                                                width: parent.width - 16 - 16 - rowValue.implicitWidth
                                                text: modelData.label
                                                elide: Text.ElideRight
                                                color: tones.text
                                                font.family: Theme.fontFamily
                                                font.pixelSize: 12
                                            }
                                            Text {
                                                id: rowValue
                                                text: modelData.value
                                                color: tones.text_muted
                                                font.family: Theme.fontFamily
                                                font.pixelSize: 12
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // The strip card.
                Card {
                    colours: tones
                    width: parent.width
                    height: 68 + 8
                    ScrubberItem {
                        objectName: "timeline-strip"
                        model: page.model
                        x: 4
                        y: 4
                        width: parent.width - 8
                        height: 68
                    }
                }
            }

            // The programs.
            Column {
                width: parent.width
                Item {
                    width: parent.width
                    height: appsTitle.implicitHeight + 8
                    Text {
                        id: appsTitle
                        objectName: "timeline-apps-title"
                        x: 4
                        text: "Apps"
                        color: tones.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.weight: Font.Medium
                        readonly property bool hovered: titleHover.hovered
                        HoverHandler { id: titleHover }
                        Tooltip {
                            colours: tones
                            target: appsTitle
                            text: "Click an app to show only it in the chart. Cmd-click or Shift-click to add or remove others."
                        }
                    }
                    Chip {
                        objectName: "timeline-all"
                        colours: tones
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        text: page.model && page.model.selectionActive ? "Show all" : "Hide all"
                        color: tones.outline
                        onClicked: page.model.setAllApps(!page.model.selectionActive)
                    }
                }
                Grid {
                    id: grid
                    width: parent.width
                    columns: page.model ? page.model.columns : 1
                    spacing: 8
                    readonly property real cell: (width - (columns - 1) * spacing) / columns
                    Repeater {
                        model: page.model ? page.model.apps : []
                        Item {
                            id: row
                            required property int index
                            required property var modelData
                            objectName: "timeline-app-" + index
                            width: grid.cell
                            height: 68
                            opacity: modelData.visible ? 1 : 0.45
                            Segment {
                                anchors.fill: parent
                                colours: tones
                                look: !page.model.selectionActive ? "raised" : row.modelData.visible ? "marked" : "flat"
                                markColor: row.modelData.color
                            }
                            // Over the segment: a plain click shows only this program, one with
                            // Shift or Ctrl adds or removes it; the second click of a double
                            // click counts as a plain one.
                            MouseArea {
                                anchors.fill: parent
                                z: 1
                                cursorShape: Qt.PointingHandCursor
                                onClicked: mouse => page.model.toggleApp(row.index,
                                    (mouse.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.MetaModifier)) === 0)
                                onDoubleClicked: page.model.toggleApp(row.index, true)
                            }
                            HoverHandler { id: rowHover }
                            readonly property bool hovered: rowHover.hovered
                            Tooltip { colours: tones; target: row; text: row.modelData.tooltip }
                            Row {
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12
                                Item {
                                    width: 44
                                    height: 44
                                    AppIcon {
                                        visible: row.modelData.known === true
                                        side: 44
                                        kind: row.modelData.iconKind
                                        picture: row.modelData.picture
                                        name: row.modelData.label
                                        appleSystem: row.modelData.apple === true
                                        fallback: row.modelData.colour ?? tones.text_muted
                                    }
                                    SymbolBadge {
                                        visible: row.modelData.known !== true
                                        side: 44
                                        kind: 7
                                        colour: tones.text_muted
                                    }
                                }
                                Column {
                                    width: row.width - 24 - 44 - 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    Text {
                                        width: parent.width
                                        text: row.modelData.label
                                        elide: Text.ElideRight
                                        color: tones.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                        lineHeight: 16
                                        lineHeightMode: Text.FixedHeight
                                    }
                                    Row {
                                        spacing: 4
                                        VectorSymbol {
                                            visible: page.model.metricSymbol >= 0
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 10
                                            height: 10
                                            kind: Math.max(page.model.metricSymbol, 0)
                                            color: tones.text_muted
                                        }
                                        Text {
                                            text: row.modelData.total
                                            color: tones.text_muted
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 11
                                            lineHeight: 14
                                            lineHeightMode: Text.FixedHeight
                                        }
                                    }
                                    Item { width: 1; height: 5 }
                                    Rectangle {
                                        width: parent.width
                                        height: 4
                                        radius: 2
                                        color: tones.track
                                        Rectangle {
                                            width: Math.max(4, parent.width * row.modelData.share)
                                            height: 4
                                            radius: 2
                                            color: row.modelData.color
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
