// A vertically scrolling area that fills its parent. The position lives in
// the caller's handle, so an area built again with the same handle keeps it;
// content pulled past either end stretches by at most 36 px and springs back.
import QtQuick
import Sorvanel.Components

Flickable {
    id: area

    property ScrollHandle handle
    default property alias content: holder.data

    signal scrolled(real offset)

    anchors.fill: parent
    clip: true
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragAndOvershootBounds
    // The stretch is drawn below, capped; the content itself stops at the ends.
    boundsMovement: Flickable.StopAtBounds
    contentWidth: width
    contentHeight: holder.childrenRect.height

    readonly property real maximumOffset: Math.max(0, contentHeight - height)

    Component.onCompleted: {
        if (!handle) return
        contentY = handle.offset
        handle.maximum = maximumOffset
    }
    onContentYChanged: {
        if (handle) handle.offset = contentY
        scrolled(contentY)
    }
    onMaximumOffsetChanged: if (handle) handle.maximum = maximumOffset

    // A click at the end of the content settles nothing.
    ScrollRest { flickable: area }

    Item {
        id: holder
        width: area.width
        height: childrenRect.height
        transform: Translate { y: -Widgets.stretch(area.verticalOvershoot) }
    }
}
