// A stand-in line symbol for the few the controls show (the filter lines and
// the search glass), on a 12 by 12 view box scaled to the item.
import QtQuick
import QtQuick.Shapes

Shape {
    id: symbol
    property string name
    property color color: "black"

    readonly property var paths: ({
        "filter": "M1.5 3h9M3.25 6h5.5M5 9h2",
        "search": "M1.5 5.25a3.75 3.75 0 1 0 7.5 0a3.75 3.75 0 1 0 -7.5 0M8 8l2.75 2.75"
    })
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeColor: symbol.color
        strokeWidth: 1.2
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        scale: Qt.size(symbol.width / 12, symbol.height / 12)
        PathSvg { path: symbol.paths[symbol.name] || "" }
    }
}
