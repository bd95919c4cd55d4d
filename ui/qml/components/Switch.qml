// The on/off switch: a knob that slides over a track on a spring while the
// on colour fades in. It has no click of its own; the row around it flips
// `on`. With `animate` off, a test moves the springs by its own clock.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: toggle
    required property Palette colours
    property bool on: false
    property color onColor: colours.filterCount
    property real scale_: 1
    property bool animate: true

    readonly property alias fillSpring: fill
    readonly property alias knobSpring: knob
    readonly property real knobX: 2 * scale_ + knob.value * 16 * scale_

    implicitWidth: 38 * scale_
    implicitHeight: 22 * scale_

    SpringValue { id: fill; target: toggle.on ? 1 : 0 }
    SpringValue { id: knob; target: toggle.on ? 1 : 0 }
    FrameAnimation {
        running: toggle.animate && !(fill.atRest && knob.atRest)
        onTriggered: { fill.advance(frameTime); knob.advance(frameTime) }
    }

    Rectangle {
        objectName: "switch-track"
        anchors.fill: parent
        radius: Theme.fullyRounded
        color: toggle.colours.pressed
    }
    Rectangle {
        objectName: "switch-color"
        anchors.fill: parent
        radius: Theme.fullyRounded
        color: toggle.onColor
        opacity: Math.max(0, Math.min(1, fill.value))
    }
    Rectangle {
        id: knobBox
        objectName: "switch-knob"
        x: toggle.knobX
        y: 2 * toggle.scale_
        width: 18 * toggle.scale_
        height: width
        radius: Theme.fullyRounded
        color: Qt.hsla(0, 0, 0.94, 1)
        Shadows {
            layers: [{ color: Qt.rgba(0, 0, 0, 0.1), x: 0, y: 1, blur: 3, spread: 0, inset: false },
                     { color: Qt.rgba(0, 0, 0, 0.1), x: 0, y: 1, blur: 2, spread: -1, inset: false }]
            radius: knobBox.radius
        }
    }
}
