// The notch under a callout: a triangle from the top corners down to the
// middle of the bottom edge.
import QtQuick
import Sorvanel.Components
import QtQuick.Shapes

Shape {
    id: notch

    property color colour: "black"


    ShapePath {
        strokeWidth: -1
        fillColor: notch.colour
        startX: 0
        startY: 0
        PathLine { x: notch.width; y: 0 }
        PathLine { x: notch.width / 2; y: notch.height }
        PathLine { x: 0; y: 0 }
    }
}
