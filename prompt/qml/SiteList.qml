// The sites an app has reached before: a "Top sites" header, then one row
// per site with its picture or letter badge and its name.
import QtQuick
import Sorvanel.Components
import Sorvanel.Prompt

Column {
    id: list

    required property PromptView view
    required property var colours

    Text {
        height: 22
        verticalAlignment: Text.AlignVCenter
        text: "Top sites"
        font.family: Theme.fontFamily
        font.pixelSize: 11
        color: list.colours[13]
    }

    Repeater {
        model: list.view.sites
        Row {
            required property string name
            required property string image
            required property string badgeText
            required property color badgeColor
            height: 22
            width: list.width
            spacing: 8
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: image !== "" ? picture : letter
                Component {
                    id: picture
                    RoundedImage { width: 16; height: 16; radius: 3.6; source: image }
                }
                Component {
                    id: letter
                    InitialBadge {
                        objectName: "badge-" + name
                        side: 16
                        color: badgeColor
                        text: badgeText
                        letterPixels: list.view.textPixels(0.45 * 16)
                        letterScale: list.view.textScale(0.45 * 16)
                    }
                }
            }
            Text {
                width: parent.width - 16 - 8
                anchors.verticalCenter: parent.verticalCenter
                text: name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: list.colours[12]
            }
        }
    }
}
