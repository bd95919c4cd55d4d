// The layers of a shadow list under (or, for inset layers, inside) the
// parent box, in list order.
import QtQuick
import Sorvanel.Components

Repeater {
    id: shadows
    property var layers: []
    property real radius: 0
    property real alpha: 1   // multiplies every layer's alpha

    model: layers
    Shadow {
        required property var modelData
        color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, modelData.color.a * shadows.alpha)
        radius: shadows.radius
        offsetX: modelData.x
        offsetY: modelData.y
        blur: modelData.blur
        spread: modelData.spread
        inset: modelData.inset
    }
}
