// What a data page shows in place of its content when its data cannot be
// loaded: the warning sign, an apology and the error code, under an optional
// header (the Overview's permissions callout).
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: error
    required property Palette colours
    property string code
    property Component header: null

    objectName: "error-state"

    Loader {
        id: header
        objectName: "error-header"
        x: 32
        y: 32
        width: error.width - 64
        active: error.header !== null
        visible: active
        sourceComponent: error.header
    }

    // The apology is centred in what the header leaves below it.
    Item {
        id: below
        anchors.fill: parent
        anchors.topMargin: header.active ? header.y + header.height : 0
    }

    Column {
        anchors.centerIn: below
        spacing: 4
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 96 + 12
            VectorSymbol {
                width: 96
                height: 96
                kind: 13
                color: error.colours.at(error.colours.text_muted, 0.3)
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sorry, something went wrong"
            color: error.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Please try again in a moment."
            color: error.colours.text_muted
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        Item { width: 1; height: 8 }  // with the column's gap, 12 px above the code
        Text {
            objectName: "error-code"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Error code " + error.code
            color: error.colours.at(error.colours.text_muted, 0.7)
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }
}
