// A raised pill of equal segments, one per label; the selected one is
// outlined. A click on any segment reports its index.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: pill
    required property Palette colours
    property var labels: []
    property int selected: -1
    property int previewIndex: -1    // segment drawn in `preview` without a pointer
    property string preview: ""
    signal changed(int index)

    implicitHeight: 34
    implicitWidth: 240

    RaisedLook { colours: pill.colours }
    Row {
        id: row
        x: 2
        y: 2
        spacing: 2
        // Equal shares of the width whatever the labels.
        readonly property real share: (pill.width - 4 - spacing * Math.max(pill.labels.length - 1, 0))
                                      / Math.max(pill.labels.length, 1)
        Repeater {
            model: pill.labels
            Capsule {
                id: part
                objectName: "pill-segment-" + index
                required property int index
                required property string modelData
                readonly property bool chosen: index === pill.selected
                readonly property bool hovered: mouse.containsMouse
                                                || (pill.previewIndex === index && pill.preview === "hover")
                width: row.share
                height: pill.height - 4
                text: modelData
                color: chosen ? pill.colours.outline : "transparent"
                textColor: chosen || hovered ? pill.colours.text : pill.colours.text_muted
                fontWeight: chosen ? Font.Medium : Font.Normal
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: pill.changed(part.index)
                }
            }
        }
    }
}
