import QtQuick

Column {
    id: screen
    property int chosen: 0
    signal picked(int mode)
    Rise { name: "rules"; index: 0; anchors.horizontalCenter: parent.horizontalCenter; Heading { text: "Choose your Firewall" } }
    Rise {
        name: "rules"; index: 1
        anchors.horizontalCenter: parent.horizontalCenter
        BodyText { topPadding: 4; text: "You can change this later on the Firewall page." }
    }
    Rise {
        name: "rules"; index: 2
        anchors.horizontalCenter: parent.horizontalCenter
        Item {
            width: 460
            height: ask.height + 24
            ModeChoice {
                id: ask
                y: 24
                width: 460
                mode: 0; title: "Ask Me"; tint: Dark.amber; variant: 2; large: true
                chosen: screen.chosen === 0
                onPicked: screen.picked(0)
            }
        }
    }
    Rise {
        name: "rules"; index: 3
        anchors.horizontalCenter: parent.horizontalCenter
        Row {
            topPadding: 12
            spacing: 12
            ModeChoice {
                width: 224
                mode: 1; title: "Allow all"; tint: Dark.green; variant: 1
                chosen: screen.chosen === 1
                onPicked: screen.picked(1)
            }
            ModeChoice {
                width: 224
                mode: 2; title: "Block all"; tint: Dark.red; variant: 3
                chosen: screen.chosen === 2
                onPicked: screen.picked(2)
            }
        }
    }
}
