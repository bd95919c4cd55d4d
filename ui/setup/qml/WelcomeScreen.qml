import QtQuick

Column {
    property bool mustMove: false
    spacing: 0
    Rise { name: "welcome"; index: 0; anchors.horizontalCenter: parent.horizontalCenter; AppPicture { size: 128 } }
    Rise {
        name: "welcome"; index: 1
        anchors.horizontalCenter: parent.horizontalCenter
        Heading { topPadding: 12; text: "Meet Sorvanel"; font.pixelSize: 32; lineHeight: 38 }
    }
    Rise {
        name: "welcome"; index: 2
        anchors.horizontalCenter: parent.horizontalCenter
        BodyText {
            topPadding: 8
            maximumWidth: 370
            text: mustMove ? "Please move Sorvanel to your Applications folder, then open it again."
                           : "Sorvanel shows you every connection your Mac makes, and lets you block the ones you don’t want."
        }
    }
}
