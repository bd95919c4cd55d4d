// The bar above a list: the search field with the count, then the list's
// tabs and its filter popover (given by the list).
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: bar

    required property QtObject colours
    property string countText
    property alias searchText: input.text
    readonly property bool focused: input.activeFocus
    property Component tabs
    property Component filter

    spacing: 0.5 * Theme.rem

    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: 0
        implicitHeight: 34

        Box {
            id: field
            anchors.fill: parent
            radius: height / 2
            color: bar.colours.control
            borderWidth: 1
            borderColor: bar.focused ? Widgets.at(bar.colours.badgeAccent, 0.7) : bar.colours.controlBorder

            Shadow { color: bar.colours.highlight; radius: field.radius; offsetY: 1; inset: true }
            Shadow {
                color: Qt.rgba(0, 0, 0, bar.colours.dark ? 0.25 : 0.06)
                radius: field.radius
                offsetY: 1
                blur: 3
            }

            // A press on the field stays with it.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                onPressed: input.forceActiveFocus()
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 0.75 * Theme.rem
                anchors.rightMargin: 0.75 * Theme.rem
                spacing: 0.5 * Theme.rem

                VectorSymbol {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    kind: 0
                    color: bar.focused ? bar.colours.text : bar.colours.textMuted
                }
                TextInput {
                    id: input
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    clip: true
                    selectByMouse: true
                    color: bar.colours.text
                    selectionColor: Widgets.at(bar.colours.badgeAccent, 0.3)
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                Text {
                    text: bar.countText
                    color: bar.colours.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 0.75 * Theme.rem
                }
            }
        }
    }

    Loader { active: bar.tabs !== null; sourceComponent: bar.tabs }
    Loader { active: bar.filter !== null; sourceComponent: bar.filter }
}
