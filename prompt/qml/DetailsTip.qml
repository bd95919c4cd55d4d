// The details tip: the technical facts behind the question, one labelled
// row each, at most 300 wide, in the card's palette.
import QtQuick
import QtQuick.Controls.Basic
import Sorvanel.Components
import Sorvanel.Prompt

ToolTip {
    id: tip

    required property PromptView view
    required property var colours

    // The value cells share the width left beside the labels.
    readonly property real valueWidth: {
        let widest = 0
        for (let i = 0; i < rows.count; ++i) {
            const row = rows.itemAt(i)
            if (row) widest = Math.max(widest, row.naturalValueWidth)
        }
        return Math.min(widest, 300 - 20 - 48 - 8)
    }

    topPadding: 8
    bottomPadding: 8
    leftPadding: 10
    rightPadding: 10
    font.family: Theme.fontFamily
    font.pixelSize: 11

    background: Box {
        radius: 9
        color: tip.colours[6]
        borderWidth: 1
        borderColor: tip.colours[11]
        Shadow { color: tip.colours[10]; radius: 9; offsetY: 2; blur: 8 }
    }

    contentItem: Column {
        spacing: 5
        Repeater {
            id: rows
            model: tip.view.details
            Row {
                required property string label
                required property string value
                readonly property real naturalValueWidth: valueText.implicitWidth
                spacing: 8
                Text {
                    width: 48
                    text: parent.label
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: tip.colours[13]
                }
                Text {
                    id: valueText
                    width: tip.valueWidth
                    text: parent.value
                    wrapMode: Text.WrapAnywhere
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: tip.colours[12]
                }
            }
        }
    }
}
