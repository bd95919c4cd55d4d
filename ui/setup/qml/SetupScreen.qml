// The setup screen of a stage: its title, body, overview or illustration
// and notes. Its pieces are named after the setup's progress, so they rise
// again at each milestone.
import QtQuick

Column {
    id: screen
    property int stage: 6
    property int progress: 0
    property string title
    property string body
    property string whereNote
    property string slowNote
    property bool even: true
    property string vaultPicture
    readonly property string riseName: "setup-" + progress
    readonly property bool overview: stage === 6 || stage === 7 || stage === 8

    Rise { name: screen.riseName; index: 0; anchors.horizontalCenter: parent.horizontalCenter; Heading { text: screen.title } }
    Rise {
        visible: screen.body.length > 0
        name: screen.riseName; index: 1
        anchors.horizontalCenter: parent.horizontalCenter
        BodyText { topPadding: 8; text: screen.body }
    }
    Row {
        visible: screen.overview
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 32
        spacing: 20
        Repeater {
            model: ["Background service", "Network extension", "Network filter"]
            Column {
                opacity: index === 0 ? 1 : 0.45
                spacing: 12
                Loader {
                    anchors.horizontalCenter: parent.horizontalCenter
                    sourceComponent: index === 0 ? backgroundItems : index === 1 ? loginItems : filterAlert
                }
                Text {
                    objectName: "overview-caption-" + index
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: (index + 1) + ". " + modelData
                    font.family: Dark.font; font.weight: Font.DemiBold; font.pixelSize: 13
                    color: index === 0 ? Dark.text : Dark.textMuted
                }
            }
        }
    }
    Component { id: backgroundItems; BackgroundItemsMock {} }
    Component { id: loginItems; LoginItemsMock { s: 1; name: "Sorvanel.app"; detail: "Sorvanel Extension"; on: true } }
    Component { id: filterAlert; FilterAlertMock { s: 1 } }

    Rise {
        id: illustration
        readonly property Component which: screen.stage === 9 ? approveLogin
            : (screen.stage === 10 || screen.stage === 11 || screen.stage === 12) ? notice
            : screen.stage === 13 ? extensions
            : (screen.stage === 14 || screen.stage === 15 || screen.stage === 4) ? filterBig : null
        visible: which !== null
        name: screen.riseName; index: 3
        anchors.horizontalCenter: parent.horizontalCenter
        Loader { id: picture; y: 20; sourceComponent: illustration.which }
        implicitWidth: picture.item ? picture.item.width : 0
        implicitHeight: visible && picture.item ? picture.item.height + 20 : 0
    }
    Component { id: approveLogin; LoginItemsMock { s: 1.6; name: "Sorvanel"; detail: "Background item"; on: screen.even } }
    Component { id: notice; ExtensionNoticeMock { picture: screen.vaultPicture } }
    Component { id: extensions; NetworkExtensionsMock { on: screen.even } }
    Component { id: filterBig; FilterAlertMock { s: 1.6 } }

    Text {
        visible: screen.whereNote.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 12
        text: screen.whereNote
        font.family: Dark.font; font.pixelSize: 11
        color: Dark.textMuted
        opacity: 0.7
    }
    BodyText {
        visible: screen.slowNote.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 12
        text: screen.slowNote
    }
}
