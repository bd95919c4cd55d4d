// The traffic chart of a detail page's traffic card: one column per bucket,
// download at its foot and upload above it, and over a hovered bucket with
// traffic a callout with its time and amounts. The geometry comes from the
// page model.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: chart
    required property Palette colours
    required property QtObject model
    property var columns: []
    property color accent
    property int hovered: -1
    readonly property var lines: hovered >= 0 ? model.hoverLines(hovered) : []
    readonly property color emptyColour: colours.at(colours.text_muted, 0.25)

    objectName: "activity"
    height: 176

    Row {
        anchors.fill: parent
        Repeater {
            model: chart.columns
            Item {
                id: cell
                required property int index
                required property var modelData
                objectName: "bucket-" + index
                width: chart.width / Math.max(chart.columns.length, 1)
                height: chart.height
                Rectangle {
                    anchors.fill: parent
                    radius: 3
                    color: mouse.containsMouse ? chart.colours.hover : "transparent"
                }
                Column {
                    x: 1.5
                    width: cell.width - 3
                    anchors.bottom: parent.bottom
                    Box {
                        visible: cell.modelData.upload > 0
                        width: parent.width
                        height: cell.modelData.upload
                        color: chart.colours.at(chart.accent, chart.colours.dark ? 0.40 : 0.28)
                        topLeftRadius: 3
                        topRightRadius: 3
                        bottomLeftRadius: cell.modelData.download > 0 ? 0 : 3
                        bottomRightRadius: cell.modelData.download > 0 ? 0 : 3
                    }
                    Box {
                        visible: cell.modelData.download > 0
                        width: parent.width
                        height: cell.modelData.download
                        color: cell.modelData.empty ? chart.emptyColour : chart.accent
                        topLeftRadius: cell.modelData.upload > 0 ? 0 : 3
                        topRightRadius: cell.modelData.upload > 0 ? 0 : 3
                        bottomLeftRadius: 3
                        bottomRightRadius: 3
                    }
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onContainsMouseChanged: {
                        if (containsMouse) chart.hovered = cell.index
                        else if (chart.hovered === cell.index) chart.hovered = -1
                    }
                }
            }
        }
    }

    Item {
        id: anchorPoint
        visible: chart.lines.length > 0 && chart.hovered < chart.columns.length
        readonly property int alignment: chart.hovered >= 0 ? chart.model.calloutAlignment(chart.hovered) : 1
        x: chart.hovered >= 0 ? (chart.hovered + 0.5) / Math.max(chart.columns.length, 1) * chart.width : 0
        y: chart.height - (chart.hovered >= 0 && chart.hovered < chart.columns.length
                           ? chart.columns[chart.hovered].height : 0) - 4
        z: 2
        Callout {
            objectName: "traffic-callout"
            colours: chart.colours
            lines: chart.lines
            anchor: anchorPoint.alignment === 0 ? 0 : anchorPoint.alignment === 2 ? 2 : 1
            x: anchorPoint.alignment === 0 ? 0 : anchorPoint.alignment === 2 ? -width : -width / 2
            y: -height
        }
    }
}
