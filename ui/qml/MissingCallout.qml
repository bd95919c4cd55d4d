// The warning the settings and detail pages show while something protection
// needs is missing or not working: a card with one row, a warning badge in
// the kind's colour, its title and description, and the caller's control at
// the end.
import QtQuick
import Sorvanel.Components

Card {
    id: callout

    required property QtObject permissions
    // 0 the extension is not working, 1 the agent, 2 permissions are missing.
    property int kind: 2
    property Component control: null
    readonly property var look: permissions.callout(kind, colours.dark)

    objectName: "missing-callout"
    height: row.implicitHeight + 8

    SettingRow {
        id: row
        x: 4
        y: 4
        width: parent.width - 8
        colours: callout.colours
        icon: Component { SymbolBadge { side: 32; kind: 13; colour: callout.look.colour } }
        title: callout.look.title
        description: callout.look.description
        trailing: callout.control
    }
}
