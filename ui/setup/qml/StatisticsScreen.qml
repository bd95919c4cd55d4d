import QtQuick

Column {
    Rise {
        name: "statistics"; index: 0
        anchors.horizontalCenter: parent.horizontalCenter
        Heading { text: "Help Sorvanel improve?" }
    }
    Rise {
        name: "statistics"; index: 1
        anchors.horizontalCenter: parent.horizontalCenter
        BodyText {
            topPadding: 12
            maximumWidth: 360
            text: "Share basic statistics about how you use Sorvanel and how well it runs. Your apps and traffic are never shared."
        }
    }
}
