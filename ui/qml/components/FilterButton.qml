// The "Filter" pill of the list toolbar, with the number of filters that are
// on; drawn pressed while its menu is open.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Item {
    id: button
    objectName: "filter-button"
    required property Palette colours
    property int count: 0
    property bool active: false
    property string preview: ""
    readonly property bool hovered: mouse.containsMouse || preview === "hover"
    readonly property bool down: mouse.pressed || preview === "pressed"
    signal clicked()

    implicitHeight: 34
    implicitWidth: row.implicitWidth + 2 * 12

    RaisedLook {
        colours: button.colours
        fill: button.down || button.active ? button.colours.control_pressed
            : button.hovered ? button.colours.control_hover : button.colours.control
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        VectorSymbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            kind: 3
            color: button.colours.text
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Filter"
            color: button.colours.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        Text {
            objectName: "filter-count"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.count > 0
            text: button.count
            color: button.colours.filterCount
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
