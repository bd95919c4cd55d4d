// What a list shows when it has nothing to show: a symbol, a title, a message
// and, when there is something to do about it, a button.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Column {
    id: empty
    required property Palette colours
    // The badge's vector symbol and its variant; the search glass unless told.
    property int symbol: 0
    property int variant: 0
    property string title
    property string message
    property string actionLabel   // no button when empty
    signal action()

    topPadding: 72
    bottomPadding: 72
    spacing: 4

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 56
        height: 56 + 12
        SymbolBadge {
            objectName: "empty-badge"
            side: 56
            kind: empty.symbol
            variant: empty.variant
            colour: empty.colours.text_muted
        }
    }
    Text {
        objectName: "empty-title"
        anchors.horizontalCenter: parent.horizontalCenter
        text: empty.title
        color: empty.colours.text
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "empty-message"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 340)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: empty.message
        color: empty.colours.text_muted
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }
    Item {
        visible: empty.actionLabel.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: button.width
        height: button.height + 12
        Button {
            id: button
            objectName: "empty-state-action"
            y: 12
            colours: empty.colours
            text: empty.actionLabel
            onClicked: empty.action()
        }
    }
}
