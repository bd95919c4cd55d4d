// A piece of a screen that fades in while rising 12 px into place, after
// (index + 1) x 60 ms. A new name replays the rise.
import QtQuick

Item {
    id: rise
    property string name
    property int index: 0
    default property alias content: holder.data
    property real progress: 0

    objectName: name + "-" + index
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        y: (1 - rise.progress) * 12
        opacity: rise.progress
        width: rise.width
        height: rise.height
    }

    SequentialAnimation {
        id: arrive
        PropertyAction { target: rise; property: "progress"; value: 0 }
        PauseAnimation { duration: (rise.index + 1) * 60 }
        // 1 - (1 - p)^5
        NumberAnimation { target: rise; property: "progress"; to: 1; duration: 450; easing.type: Easing.OutQuint }
    }
    onNameChanged: arrive.restart()
    Component.onCompleted: arrive.restart()
}
