// The filter menu's panel: a row with a switch per filter, a separator and
// "Clear filters". It drops in over 150 ms; with `animate` off a test moves
// the drop-in by its own clock. Rows report intents; the owner changes the
// options and the panel shows them.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: panel
    objectName: "filter-panel"
    required property Palette colours
    property var options: []          // [{ label, on }]
    // A control above the options (a list's "only-new" choice), or none.
    property Component header: null
    property bool animate: true
    property int previewIndex: -1     // option row drawn in `preview` without a pointer
    property string preview: ""
    readonly property alias dropIn: motion
    readonly property bool anyOn: options.some(o => o.on)
    signal toggled(int index)
    signal cleared()

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 12

    DropInMotion { id: motion; dark: panel.colours.dark }
    FrameAnimation {
        running: panel.animate && motion.running
        onTriggered: motion.advance(frameTime * 1000)
    }
    Component.onCompleted: motion.restart()

    Rectangle {
        id: box
        objectName: "filter-panel-box"
        width: parent.width
        height: parent.height
        y: motion.top
        opacity: motion.opacity
        radius: 16
        color: panel.colours.surface
        border.width: 1
        border.color: panel.colours.control_border
        Shadow { color: Qt.rgba(0, 0, 0, motion.shadowAlpha); radius: box.radius; offsetY: 8; blur: 24 }

        Column {
            id: column
            x: 6
            y: 6
            width: parent.width - 12
            spacing: 2
            Loader {
                width: column.width
                active: panel.header !== null
                visible: active
                sourceComponent: panel.header
            }
            Repeater {
                // By count, so that a changed option keeps its row and its
                // switch slides from where it was.
                model: panel.options.length
                OptionRow {
                    id: row
                    objectName: "filter-option-" + index
                    required property int index
                    readonly property var modelData: panel.options[index] || { label: "", on: false }
                    readonly property bool hovered: mouse.containsMouse
                                                    || (panel.previewIndex === index && panel.preview === "hover")
                    readonly property bool down: mouse.pressed
                                                 || (panel.previewIndex === index && panel.preview === "pressed")
                    width: column.width
                    gap: 16
                    color: down ? panel.colours.pressed : hovered ? panel.colours.hover : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: row.innerWidth - row.gap - rowSwitch.width
                        text: row.modelData.label
                        elide: Text.ElideRight
                        color: panel.colours.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Switch {
                        id: rowSwitch
                        anchors.verticalCenter: parent.verticalCenter
                        colours: panel.colours
                        on: row.modelData.on
                        animate: panel.animate
                    }
                    MouseArea {
                        id: mouse
                        parent: row
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.toggled(row.index)
                    }
                }
            }
            Item {
                width: column.width
                height: 1 + 2 * 4
                Rectangle {
                    x: 12
                    y: 4
                    width: parent.width - 24
                    height: 1
                    color: panel.colours.border
                }
            }
            OptionRow {
                id: clear
                objectName: "clear-filters"
                readonly property bool hovered: clearMouse.containsMouse
                readonly property bool down: clearMouse.pressed
                width: column.width
                opacity: panel.anyOn ? 1 : 0.4
                color: panel.anyOn && down ? panel.colours.pressed
                     : panel.anyOn && hovered ? panel.colours.hover : "transparent"
                Text {
                    text: "Clear filters"
                    color: panel.anyOn && clear.hovered ? panel.colours.text : panel.colours.text_muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                MouseArea {
                    id: clearMouse
                    parent: clear
                    anchors.fill: parent
                    enabled: panel.anyOn
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.cleared()
                }
            }
        }
    }
}
