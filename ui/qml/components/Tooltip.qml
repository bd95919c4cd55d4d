// A hover tooltip for `target`: the toolkit decides when it shows and where;
// what it draws is the tooltip box.
import QtQuick
import Sorvanel.Components
import QtQuick.Controls.Basic as Basic

Basic.ToolTip {
    id: tip
    required property Palette colours
    property Item target

    parent: target
    visible: target !== null && target.hovered === true
    delay: 500
    padding: 0
    background: null
    contentItem: TooltipBox { colours: tip.colours; text: tip.text }
}
