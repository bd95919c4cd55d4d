// The programs that used a destination: a 16 px chip for each of the first
// three, each opening that program's page, and "+{} more" naming the rest.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

Row {
    id: chips
    required property Palette colours
    required property QtObject model
    required property var row

    spacing: 0.25 * Theme.rem
    // By count, so that a row's new programs change the chips it has.
    Repeater {
        model: chips.row.apps.length
        Rectangle {
            id: chip
            required property int index
            readonly property var modelData: chips.row.apps[index] ?? ({})
            readonly property bool hovered: chipMouse.containsMouse
            objectName: "destination-app" + (index + 16 * chips.row.number)
            width: 16
            height: 16
            radius: 4
            color: chipMouse.pressed ? chips.colours.pressed : hovered ? chips.colours.hover : "transparent"
            AppIconOf { look: chip.modelData.icon; side: 16 }
            MouseArea {
                id: chipMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: chips.model.openApp(chip.modelData.group)
            }
            LazyTooltip { colours: chips.colours; target: chip; text: chip.modelData.tooltip }
        }
    }
    Text {
        id: more
        readonly property bool hovered: moreMouse.containsMouse
        visible: (chips.row.moreApps ?? "") !== ""
        objectName: "destination-apps-more" + chips.row.number
        anchors.verticalCenter: parent.verticalCenter
        text: chips.row.moreApps ?? ""
        color: chips.colours.text_muted
        font.family: Theme.fontFamily
        font.pixelSize: 0.75 * Theme.rem
        MouseArea { id: moreMouse; anchors.fill: parent; hoverEnabled: true }
        LazyTooltip { colours: chips.colours; target: more; text: chips.row.moreTooltip ?? "" }
    }
}
