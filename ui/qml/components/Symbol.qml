// The line symbols, drawn from their path text on a 12 by 12 view box and
// scaled to the item, in one colour with round caps and joins.
import QtQuick
import QtQuick.Shapes

Shape {
    id: symbol

    property string name
    property color color: "black"

    readonly property var paths: ({
        "globe": { width: 1, path: "M1.25 6a4.75 4.75 0 1 0 9.5 0a4.75 4.75 0 1 0 -9.5 0"
                                  + "M4 6a2 4.75 0 1 0 4 0a2 4.75 0 1 0 -4 0"
                                  + "M1.25 6h9.5" },
        "clock": { width: 1, path: "M1.25 6a4.75 4.75 0 1 0 9.5 0a4.75 4.75 0 1 0 -9.5 0"
                                  + "M6 3.4V6l1.8 1.1" },
        "chevron": { width: 1.5, path: "M3 4.5L6 7.5L9 4.5" },
        "check": { width: 1.5, path: "M2.5 6.3L5 8.7L9.5 3.6" }
    })
    readonly property var shape: paths[name] || { width: 1, path: "" }

    layer.enabled: true
    layer.samples: 4
    layer.smooth: true

    ShapePath {
        strokeColor: symbol.color
        strokeWidth: symbol.shape.width
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        scale: Qt.size(symbol.width / 12, symbol.height / 12)
        PathSvg { path: symbol.shape.path }
    }
}
