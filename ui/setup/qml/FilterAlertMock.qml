// The system's question before filtering.
import QtQuick

MockPanel {
    id: panel
    property real s: 1
    scale_: s
    objectName: "filter-alert-mock"
    Column {
        anchors.centerIn: parent
        width: parent.width - 16 * panel.s
        spacing: 5 * panel.s
        Text {
            width: parent.width
            text: "“Sorvanel” Would Like to Filter Network Content"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Dark.font; font.pixelSize: 10 * panel.s; font.weight: Font.DemiBold
            lineHeight: 12.5 * panel.s; lineHeightMode: Text.FixedHeight
            color: Dark.text
        }
        Text {
            width: parent.width
            text: "All network activity on this Mac may be filtered or monitored."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Dark.font; font.pixelSize: 8 * panel.s
            lineHeight: 10.5 * panel.s; lineHeightMode: Text.FixedHeight
            color: Dark.textMuted
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 2 * panel.s
            spacing: 2 * panel.s
            MockButton { label: "Allow"; s: panel.s; primary: false; pulse: true }
            MockButton { label: "Don’t Allow"; s: panel.s; primary: true; pulse: false }
        }
    }
}
