// The round "i" badge beside the headline; resting the pointer on it opens
// the details tip.
import QtQuick
import QtQuick.Controls.Basic
import Sorvanel.Components
import Sorvanel.Prompt

Box {
    id: badge

    required property PromptView view
    required property var colours

    objectName: "details"
    width: 16
    height: 16
    radius: Theme.fullyRounded
    borderWidth: 1
    borderColor: hover.hovered ? colours[13] : view.badgeBorderColor

    Text {
        anchors.centerIn: parent
        text: "i"
        font.weight: Font.DemiBold
        font.family: Theme.fontFamily
        font.pixelSize: 10
        color: hover.hovered ? badge.colours[12] : badge.view.badgeTextColor
    }

    HoverHandler { id: hover }
    // A press here does not drag the window.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.LeftButton }

    DetailsTip {
        objectName: "detailsTip"
        visible: hover.hovered
        view: badge.view
        colours: badge.colours
    }
}
