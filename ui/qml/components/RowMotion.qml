// Wraps one list row: when the motion record names the row's key, a new row
// fades in and a moved row slides from its old place, over 220 ms. The
// animation is named by the key and the record's generation together, so a
// new update starts it again.
import QtQuick
import Sorvanel.Components

Item {
    id: motion

    property QtObject record        // a RowMotionRecord, or nothing
    property double key: 0
    default property alias content: holder.data
    // False: the row keeps its place but its content is neither laid out
    // nor painted (a row of a long list outside the shown part).
    property bool shown: true
    // Read again whenever the record changes.
    readonly property var entry: record && record.revision >= 0 ? record.entry(key) : ({ found: false, id: "" })
    // The entry of the motion this row plays: it plays on when the record
    // settles, until an update of another generation.
    property var played: ({ found: false, id: "", restsAt: 0 })
    property double playedGeneration: -1
    readonly property var playing: entry.found ? entry
                                               : record && record.generation === playedGeneration ? played
                                                                                                  : entry
    property real progress: 1       // linear, 0 to 1 over the animation
    readonly property var look: playing.found ? Widgets.rowLook(playing.appeared, playing.shift, progress)
                                              : ({ top: 0, opacity: 1 })

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    onEntryChanged: {
        if (entry.found && entry.id !== started) {
            started = entry.id
            played = entry
            playedGeneration = record.generation
            animation.restart()
        }
    }
    property string started

    // The time runs as the 220 ms would until the row's look is within half
    // a pixel and half a colour level of the end; the frames after that
    // would show nothing new, so the row takes its final look there.
    SequentialAnimation {
        id: animation
        NumberAnimation {
            target: motion
            property: "progress"
            from: 0
            to: motion.played.restsAt
            duration: Math.round(220 * motion.played.restsAt)
        }
        PropertyAction {
            target: motion
            property: "progress"
            value: 1
        }
    }

    Item {
        id: holder
        width: motion.width
        height: motion.height
        y: motion.look.top
        opacity: motion.look.opacity
        visible: motion.shown
    }
}
