// The raised boxes: tooltips, the info badge, callouts, the surface, the
// filter panel and the empty state, in the palette it is given.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Rectangle {
    id: page
    required property Palette colours
    property int clears: 0
    property var options: [{ label: "Hide Apple-only destinations", on: true },
                           { label: "Missing domain name", on: false }]

    width: 760
    height: 620
    color: page.colours.background

    TooltipBox { objectName: "tooltip-short"; x: 24; y: 24; colours: page.colours; text: "Connection count" }
    TooltipBox {
        objectName: "tooltip-long"
        x: 24
        y: 64
        colours: page.colours
        text: "A long tooltip that does not fit on one line wraps inside a box no wider than two hundred and eighty pixels."
    }
    TooltipBox { objectName: "tooltip-empty"; x: 24; y: 170; colours: page.colours; text: "" }
    InfoBadge { objectName: "info-badge"; x: 80; y: 174; colours: page.colours; tooltip: "About this"; color: Qt.rgba(0.2, 0.4, 0.9, 0.5) }

    Callout { objectName: "callout-start"; x: 380; y: 30; width: 1; colours: page.colours; anchor: 0; lines: ["10:42", "1.2 MB"] }
    Callout { objectName: "callout-centre"; x: 560; y: 30; width: 1; colours: page.colours; anchor: 1; lines: ["10:43", "980 KB"] }
    Callout { objectName: "callout-end"; x: 740; y: 30; width: 1; colours: page.colours; anchor: 2; lines: ["10:44", "12 KB", "in"] }

    Surface {
        objectName: "surface"
        x: 360
        y: 110
        width: 200
        height: 90
        colours: page.colours
        radius: 16
        Text { anchors.centerIn: parent; text: "Surface"; color: page.colours.text; font.pixelSize: 13 }
    }

    FilterPanel {
        objectName: "filter-panel"
        x: 24
        y: 230
        colours: page.colours
        options: page.options
        previewIndex: 1
        preview: "hover"
        onToggled: index => {
            const next = page.options.slice()
            next[index] = { label: next[index].label, on: !next[index].on }
            page.options = next
        }
        onCleared: {
            page.clears++
            page.options = page.options.map(o => ({ label: o.label, on: false }))
        }
    }
    FilterPanel {
        objectName: "filter-panel-none"
        x: 24
        y: 400
        colours: page.colours
        options: [{ label: "Hide Apple-only destinations", on: false }]
        onCleared: page.clears++
    }

    EmptyState {
        objectName: "empty-state"
        x: 360
        y: 200
        width: 380
        colours: page.colours
        title: "No destinations"
        message: "No internet connections in the last hour."
        actionLabel: "Look in the last 30 days"
    }
}
