// A labelled row of the settings, rule-default and setup pages: an icon, the
// title and an optional description, and an optional trailing element.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: row

    required property QtObject colours
    property Component icon
    property string title
    property string description
    property Component trailing

    radius: 8
    color: "transparent"
    implicitHeight: Math.max(48, layout.implicitHeight + 2 * 0.25 * Theme.rem)

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 0.5 * Theme.rem
        anchors.rightMargin: 0.5 * Theme.rem
        anchors.topMargin: 0.25 * Theme.rem
        anchors.bottomMargin: 0.25 * Theme.rem
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
            spacing: 0.75 * Theme.rem

            Loader { sourceComponent: row.icon; Layout.alignment: Qt.AlignVCenter }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 0

                Text {
                    Layout.fillWidth: true
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: row.colours.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 0.875 * Theme.rem
                    font.weight: Font.Medium
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.description.length > 0
                    text: row.description
                    wrapMode: Text.Wrap
                    color: row.colours.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 0.75 * Theme.rem
                }
            }
        }

        Loader {
            active: row.trailing !== null
            sourceComponent: row.trailing
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
