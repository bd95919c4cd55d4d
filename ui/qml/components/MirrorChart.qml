// The small traffic picture of the list rows: download above a thin
// midline, upload mirrored below, on a logarithmic scale. 36 px high.
import QtQuick
import Sorvanel.Components

MirrorChartCanvas {
    required property QtObject colours
    property real chartWidth: 120

    width: chartWidth
    height: 36
    dark: colours.dark
}
