// The rows of a long list inside a page's scrolling area, of which only the
// rows the area shows, plus a margin, have items. It takes the rows' full
// height in the page; a ListView over the model covers the shown part of
// it with the margin on either side and scrolls with the page, so rows
// scrolled out of reach lose their items and rows scrolled in get them at
// once. The view keeps no cache buffer of its own: it would fill the buffer
// in later turns of the event loop, each asking for frames of its own
// after the rows are drawn, where the margin's rows are made with the
// shown ones. Every row is `pitch` px high
// with `lead` px of room above it for the divider between rows; the first
// row's room lies above the top, so the rows stack as a column of
// 48 px rows with 5 px dividers would.
import QtQuick
import Sorvanel.Components

Item {
    id: rows
    // The page's scrolling area the rows scroll in.
    property Flickable flickable
    property alias model: view.model
    property alias delegate: view.delegate
    property real pitch: 53
    property real lead: 5
    // Rows kept above and below the shown part.
    property real margin: 4 * pitch
    readonly property alias view: view
    readonly property int count: view.count

    implicitHeight: count > 0 ? count * pitch - lead : 0

    // Where these rows start in the scrolling area's content: the sum of
    // the item's and its parents' places, so that it follows their moves.
    readonly property real startY: {
        let y = 0
        for (let p = rows; p && flickable && p !== flickable.contentItem; p = p.parent) y += p.y
        return y
    }
    // The part of the rows the scrolling area shows, in the rows' own
    // coordinates; the whole height without a scrolling area.
    readonly property real shownTop: flickable ? Math.max(0, Math.min(height, flickable.contentY - startY)) : 0
    readonly property real shownBottom: flickable ? Math.max(shownTop, Math.min(height, flickable.contentY + flickable.height - startY))
                                                  : height
    // The part the view covers: the shown part and the margin around it,
    // on whole pixels. The view puts a position between pixels on the next
    // one itself, and does so with a timeline of its own, which asks for a
    // frame more after every move of the page.
    readonly property real keptTop: Math.max(0, Math.floor(shownTop - margin))
    readonly property real keptBottom: Math.max(keptTop, Math.min(height, Math.ceil(shownBottom + margin)))

    // Whether row `index`, `top` px off its place while it moves, is in
    // the shown part: the view keeps items for the rows of the margin too,
    // and only the rows this passes are laid out and painted.
    function shows(index, top) {
        return Widgets.rowVisible(Qt.rect(0, index * pitch + top, width, pitch - lead),
                                  Qt.rect(0, shownTop, width, shownBottom - shownTop))
    }

    ListView {
        id: view
        objectName: rows.objectName !== "" ? rows.objectName + "-view" : ""
        y: rows.keptTop - rows.lead
        width: rows.width
        height: rows.keptBottom - rows.keptTop + rows.lead
        contentY: rows.keptTop
        interactive: false
        currentIndex: -1
        highlightFollowsCurrentItem: false
        keyNavigationEnabled: false
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 0
    }
}
