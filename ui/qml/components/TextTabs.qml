// A row of text tabs: the selected one an outlined capsule, the others chips.
// A click on any tab reports its index.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Row {
    id: tabs
    required property Palette colours
    property var labels: []
    property int selected: -1
    property int previewIndex: -1
    property string preview: ""
    signal changed(int index)

    spacing: 2
    Repeater {
        model: tabs.labels
        Chip {
            required property int index
            required property string modelData
            readonly property bool chosen: index === tabs.selected
            objectName: String(index)
            colours: tabs.colours
            text: modelData
            preview: tabs.previewIndex === index ? tabs.preview : ""
            color: chosen ? tabs.colours.outline : down ? tabs.colours.pressed : hovered ? tabs.colours.hover : "transparent"
            textColor: chosen || hovered ? tabs.colours.text : tabs.colours.text_muted
            fontWeight: chosen ? Font.Medium : Font.Normal
            onClicked: tabs.changed(index)
        }
    }
}
