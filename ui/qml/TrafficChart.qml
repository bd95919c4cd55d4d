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

    readonly property real cellWidth: width / Math.max(columns.length, 1)

    // The hovered bucket's tint, under its column.
    Rectangle {
        visible: chart.hovered >= 0 && chart.hovered < chart.columns.length
        x: chart.hovered * chart.cellWidth
        width: chart.cellWidth
        height: chart.height
        radius: 3
        color: chart.colours.hover
    }
    Row {
        anchors.fill: parent
        Repeater {
            model: chart.columns
            Item {
                id: cell
                required property int index
                required property var modelData
                objectName: "bucket-" + index
                width: chart.cellWidth
                height: chart.height
                Box {
                    visible: cell.modelData.upload > 0
                    x: 1.5
                    y: cell.height - cell.modelData.download - cell.modelData.upload
                    width: cell.width - 3
                    height: cell.modelData.upload
                    color: chart.colours.at(chart.accent, chart.colours.dark ? 0.40 : 0.28)
                    topLeftRadius: 3
                    topRightRadius: 3
                    bottomLeftRadius: cell.modelData.download > 0 ? 0 : 3
                    bottomRightRadius: cell.modelData.download > 0 ? 0 : 3
                }
                Box {
                    visible: cell.modelData.download > 0
                    x: 1.5
                    y: cell.height - cell.modelData.download
                    width: cell.width - 3
                    height: cell.modelData.download
                    color: cell.modelData.empty ? chart.emptyColour : chart.accent
                    topLeftRadius: cell.modelData.upload > 0 ? 0 : 3
                    topRightRadius: cell.modelData.upload > 0 ? 0 : 3
                    bottomLeftRadius: 3
                    bottomRightRadius: 3
                }
            }
        }
    }
    // One hover area over every bucket: the bucket under the pointer is the
    // hovered one.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        function follow(x) {
            const n = chart.columns.length
            chart.hovered = n > 0 ? Math.max(0, Math.min(n - 1, Math.floor(x / chart.cellWidth))) : -1
        }
        onPositionChanged: mouse => follow(mouse.x)
        onContainsMouseChanged: {
            if (containsMouse) follow(mouseX)
            else chart.hovered = -1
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
